// The runner's line reader against a general JSON library: every line the library reads as an
// invocation object is read the same way here (command, id text and argument object), and no
// line makes the reader fail in any other way than a message.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "tools/invocation_line.h"

using namespace vossel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto line = std::make_shared<const std::string>(fuzzing::as_text(data, size));
  tools::ParsedLine parsed;
  auto result = tools::parse_line(line, parsed);

  const auto reference = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
  // The library reads a NUL as the end of its input; the reader sees the whole line.
  if (reference.is_discarded() || line->find('\0') != std::string::npos) return 0;
  if (!fuzzing::shape_of(*line).comparable()) return 0;
  if (!reference.is_object() || !reference.contains("cmd") || !reference["cmd"].is_string()) {
    fuzzing::expect(!result, "a line without a command string was accepted", *line);
    return 0;
  }
  const bool args_usable =
      !reference.contains("args") || reference["args"].is_object() || reference["args"].is_string();
  if (!args_usable) {
    fuzzing::expect(!result, "arguments that are neither an object nor Base64 were accepted");
    return 0;
  }
  if (reference.contains("args") && reference["args"].is_string()) return 0;  // Base64 or not
  fuzzing::expect(result.ok(), "a valid invocation was refused", result ? "" : result.error());
  fuzzing::expect(*result->command == reference["cmd"].get<std::string>(), "command differs");
  if (reference.contains("id")) {
    fuzzing::expect(result->id.has_value(), "id lost");
    const auto id = nlohmann::json::parse(*result->id, nullptr, false);
    fuzzing::expect(id == reference["id"], "id text differs", *result->id);
  }
  if (reference.contains("args")) {
    const auto* text = std::get_if<ArgsText>(&result->args);
    fuzzing::expect(text != nullptr, "argument object lost");
    fuzzing::expect(nlohmann::json::parse(text->view(), nullptr, false) == reference["args"],
                    "argument text differs", text->view());
  }
  return 0;
}
