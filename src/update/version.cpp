/*
 * Parses semantic versions and orders them by precedence. parse_version moves an index through the
 * text: three numbers, an optional list after '-', an optional list after '+', and whatever is
 * left over is an error. Pre-release identifiers are stored split, because precedence compares
 * them one by one, while build metadata is checked, kept as text and left out of the ordering.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace vossel::update {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well; read_identifiers refuses an empty identifier before it asks.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_digit);
}

// Reads one number of the version core at `at` and moves past it.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& at, const char* part) {
  const std::size_t start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  const std::string_view digits = text.substr(start, at - start);
  if (digits.empty()) {
    // The end is told apart first, since text[at] may be read only inside the text: "1." ends
    // here, while "1..2" fails on its second dot.
    if (at >= text.size())
      return fail(std::string("unexpected end of input while parsing ") + part);
    return fail("unexpected character '" + std::string(1, text[at]) + "' while parsing " + part);
  }
  if (digits.size() > 1 && digits.front() == '0') {
    return fail(std::string("invalid leading zero in ") + part);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports a value beyond 64 bits as an error instead of wrapping, so
  // 18446744073709551616 is refused.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return fail(std::string("value of ") + part + " exceeds the largest number");
  }
  return value;
}

// Splits dot-separated identifiers; pre-release numbers may not have leading zeros.
Result<std::vector<std::string>> read_identifiers(std::string_view text, const char* part,
                                                  bool numbers_without_leading_zero) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "a..b" and also a trailing dot: after "a." start equals the text's length, which
    // substr accepts, and the last piece is empty.
    if (identifier.empty()) return fail(std::string("empty identifier segment in ") + part);
    const auto bad = std::find_if_not(identifier.begin(), identifier.end(), is_identifier_char);
    if (bad != identifier.end()) {
      return fail("unexpected character '" + std::string(1, *bad) + "' in " + part);
    }
    // "0" and "0a" pass, "01" does not. compare_identifier relies on this when it ranks numbers by
    // their length.
    if (numbers_without_leading_zero && identifier.size() > 1 && identifier.front() == '0' &&
        all_digits(identifier)) {
      return fail(std::string("invalid leading zero in ") + part + " identifier");
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Without leading zeros, a longer number is a larger one; this also covers numbers that no
    // integer type holds.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths, the order of the characters is the order of the numbers: "10" and "12"
    // differ first at '0' and '2'.
    return a.compare(b) <=> 0;
  }
  // A number ranks below an identifier with a letter or hyphen, so 1.0.0-1 comes before
  // 1.0.0-alpha.
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Reads "<major>.<minor>.<patch>" from the start of `text` into `version`; `at` ends after it.
Result<void> read_core(std::string_view text, std::size_t& at, Version& version) {
  const char* const parts[] = {"major version number", "minor version number",
                               "patch version number"};
  std::uint64_t* const numbers[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto number = read_number(text, at, parts[i]);
    if (!number) return number.failure();
    *numbers[i] = *number;
    if (i == 2) break;
    if (at >= text.size()) {
      return fail(std::string("unexpected end of input while parsing ") + parts[i + 1]);
    }
    if (text[at] != '.') {
      return fail("unexpected character '" + std::string(1, text[at]) + "' after " + parts[i]);
    }
    ++at;
  }
  return {};
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Version version;
  std::size_t at = 0;
  if (auto core = read_core(text, at, version); !core) return core.failure();
  // Found before the pre-release is cut, because '+' ends it. In "1.2.3-rc.1+b5", at is 5 and plus
  // is 10, so four characters from index 6 give "rc.1", and at moves on to the '+'. In "1.2.3+a-b"
  // the hyphen belongs to the build metadata, since text[at] is '+'.
  const std::size_t plus = text.find('+', at);
  if (at < text.size() && text[at] == '-') {
    auto identifiers =
        read_identifiers(text.substr(at + 1, plus == std::string_view::npos ? std::string_view::npos
                                                                            : plus - at - 1),
                         "pre-release", true);
    if (!identifiers) return identifiers.failure();
    version.pre_release = std::move(*identifiers);
    at = plus == std::string_view::npos ? text.size() : plus;
  }
  if (at < text.size() && text[at] == '+') {
    // The split list serves only as a check here; a second '+' fails in it as an unexpected
    // character.
    auto identifiers = read_identifiers(text.substr(at + 1), "build metadata", false);
    if (!identifiers) return identifiers.failure();
    version.build = std::string(text.substr(at + 1));
    at = text.size();
  }
  if (at < text.size()) {
    return fail("unexpected character '" + std::string(1, text[at]) +
                "' after patch version number");
  }
  return version;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre_release.empty() != b.pre_release.empty()) {
    // A release ranks above any of its pre-releases.
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  // When the shared identifiers are equal, the longer list ranks higher: 1.0.0-rc comes before
  // 1.0.0-rc.1. Two releases with the same numbers arrive here with empty lists and compare equal,
  // even if their build metadata differs.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vossel::update
