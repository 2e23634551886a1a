#pragma once
// One line of the command runner's input: {"cmd": NAME, "args": {...} or "<Base64>", "id": ANY}.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/invocation.h"
#include "base/result.h"

namespace vossel::tools {

struct ParsedLine {
  std::optional<std::string> id;  // the id's JSON text, echoed as it came
  std::optional<std::string> command;
  InvocationArgs args;
};

// Reads the invocation's keys without parsing the argument object: that may be gigabytes, and
// the dispatcher decodes it in place, in the line's own buffer, which the arguments keep alive.
// On failure `parsed.id` still holds the id when it was read before the fault, so that the
// error line can name it.
Result<ParsedLine> parse_line(const std::shared_ptr<const std::string>& line, ParsedLine& parsed);

// Standard Base64 with optional padding; nullopt for any character outside the alphabet.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace vossel::tools
