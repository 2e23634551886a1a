#pragma once
// Text from outside the program (a version, an entry's name, an address, another program's
// answer) that a failure message repeats.

#include <cstddef>
#include <string>
#include <string_view>

namespace vossel::update {

// A message repeats at most this many bytes of such a text, so that a hostile manifest or archive
// cannot make a message as large as itself.
inline constexpr std::size_t kEchoLimitBytes = 200;

// `text` as a message repeats it: valid UTF-8, cut to kEchoLimitBytes at a character boundary,
// with "…" after a cut.
std::string echoed(std::string_view text);

}  // namespace vossel::update
