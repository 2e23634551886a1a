#pragma once
// Secrets that the app hands out and later checks: one-time tokens, and the mark of the bridge's
// own requests. They come from the system's randomness and are compared in time that does not
// depend on where a guess first goes wrong.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vossel {

// `byte_count` bytes of the system's randomness as lower-case hex digits (two per byte). Fails,
// with a message that begins with `what`, only when the system gives no randomness.
Result<std::string> random_hex(std::size_t byte_count, std::string_view what);

// Compares without stopping at the first difference, so that the time a refusal takes tells a
// guesser nothing about how much of a secret was right. Only the length may be told apart.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace vossel
