// The argument reader and its in-place byte-array decoder against a general JSON library. For
// every argument object the library reads, the reader must give the same text for "filename"
// and the same bytes for "bytes", or fail exactly where the library's value breaks the rules
// (not a string; not an array of whole numbers from 0 to 255).

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "registry/args.h"

using namespace vossel;

namespace {

constexpr DeclaredArg kDeclared[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};

// The bytes the library's value stands for, or nullopt when it is not a byte array. A signed
// zero ("-0") is a whole number, zero.
std::optional<std::vector<std::uint8_t>> bytes_of(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (const auto& element : value) {
    if (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) {
      bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
    } else if (element.is_number_integer() && element.get<std::int64_t>() == 0) {
      bytes.push_back(0);
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzzing::as_text(data, size));
  InvocationArgs args = ArgsText(text);
  ArgsReader reader("write_download_file", args, kDeclared);
  auto filename = reader.command_text("filename");
  auto bytes = reader.byte_array("bytes");

  if (text.find('\0') != std::string::npos) return 0;
  const auto reference = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (reference.is_discarded() || !fuzzing::shape_of(text).comparable()) return 0;
  if (!reference.is_object()) {
    fuzzing::expect(!filename && !bytes, "arguments that are not an object were read");
    return 0;
  }

  const auto name = reference.find("filename");
  const bool name_ok = name != reference.end() && name->is_string();
  fuzzing::expect(filename.ok() == name_ok, "filename accepted differently",
                  filename ? *filename : filename.error());
  if (name_ok) fuzzing::expect(*filename == name->get<std::string>(), "filename differs");

  const auto array = reference.find("bytes");
  const auto expected = array == reference.end() ? std::nullopt : bytes_of(*array);
  fuzzing::expect(bytes.ok() == expected.has_value(), "bytes accepted differently",
                  bytes ? "" : bytes.error());
  if (expected) {
    const auto got = bytes->bytes();
    fuzzing::expect(std::equal(got.begin(), got.end(), expected->begin(), expected->end()),
                    "bytes differ");
  }
  return 0;
}
