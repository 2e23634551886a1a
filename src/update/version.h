#pragma once
// Semantic versions (major.minor.patch, an optional pre-release and optional build metadata) and
// their precedence, which decides whether a release is newer than the running program.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vossel::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after '-'; empty for a release.
  std::vector<std::string> pre_release;
  // The text after '+'; it never takes part in precedence.
  std::string build;
};

// Reads the strict form: no leading 'v', no leading zeros in numbers, no empty identifiers.
// The failure names what is wrong ("unexpected character 'x' after the patch version").
Result<Version> parse_version(std::string_view text);

// Precedence: numbers compare numerically; a version with a pre-release is lower than the same
// version without one; pre-release identifiers compare one by one, numbers numerically and below
// words, words in ASCII order, and a shorter list is lower when all before it are equal. Build
// metadata is ignored, so "1.0.0+a" and "1.0.0+b" are equal.
std::strong_ordering precedence(const Version& a, const Version& b);

}  // namespace vossel::update
