// The table of byte arrays that a page sends beside a call's JSON text, the receiver that puts the
// raw stream into its parts, and the argument reader that gives the parts their places. The input
// is three pieces split at the first two newlines: the table, the arguments' JSON text, and the
// raw stream (whose first byte also chooses how the stream is cut into chunks).
//
// Properties: a table that reads writes back to a table that reads the same; no table announces
// more than the limits; the receiver gives each part exactly its slice of the stream, or fails
// when the stream is longer or shorter than announced; and a binary byte array reads as the JSON
// array of its bytes would, or the reader explains that the text holds no null in its place.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/byte_parts.h"
#include "fuzz/fuzz_support.h"
#include "registry/args.h"

using namespace vossel;

namespace {

constexpr DeclaredArg kDeclared[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};
// Parts larger than this are read but not received: the receiver would reserve their memory.
constexpr std::uint64_t kLargestReceived = 1 << 16;

std::vector<std::uint8_t> slice(std::string_view stream, std::size_t at, std::size_t size) {
  return {stream.begin() + static_cast<std::ptrdiff_t>(at),
          stream.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

void check_table(const std::vector<AnnouncedPart>& parts) {
  fuzzing::expect(parts.size() <= kMaxParts, "too many parts");
  std::uint64_t total = 0;
  for (const AnnouncedPart& part : parts) {
    fuzzing::expect(!part.key.empty() && part.key.size() <= kMaxPartKeyBytes, "bad key size");
    total += part.size;
  }
  fuzzing::expect(total <= kMaxPartBytes, "too many bytes announced");
  const std::string written = format_part_table(parts);
  auto again = parse_part_table(written);
  fuzzing::expect(again.ok(), "a written table does not read", again ? "" : again.error());
  fuzzing::expect(again->size() == parts.size(), "a written table reads differently", written);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    fuzzing::expect((*again)[i].key == parts[i].key && (*again)[i].size == parts[i].size,
                    "a written table reads differently", written);
  }
}

// Receives the stream in chunks of `chunk` bytes; returns the parts when it was exactly as long
// as announced.
std::optional<std::vector<BytePart>> receive(const std::vector<AnnouncedPart>& announced,
                                             std::string_view stream, std::size_t chunk,
                                             std::uint64_t total) {
  PartReceiver receiver(announced);
  bool overflowed = false;
  for (std::size_t at = 0; at < stream.size() && !overflowed; at += chunk) {
    const std::size_t count = std::min(chunk, stream.size() - at);
    auto fed = receiver.feed({reinterpret_cast<const std::uint8_t*>(stream.data()) + at, count});
    overflowed = !fed.ok();
  }
  fuzzing::expect(overflowed == (stream.size() > total), "overflow judged wrongly");
  if (overflowed) return std::nullopt;
  auto parts = std::move(receiver).finish();
  fuzzing::expect(parts.ok() == (stream.size() == total), "length judged wrongly");
  if (!parts) return std::nullopt;
  std::size_t at = 0;
  for (std::size_t i = 0; i < announced.size(); ++i) {
    const auto got = (*parts)[i].bytes.bytes();
    fuzzing::expect((*parts)[i].key == announced[i].key, "part key changed");
    fuzzing::expect(std::vector<std::uint8_t>(got.begin(), got.end()) ==
                        slice(stream, at, static_cast<std::size_t>(announced[i].size)),
                    "part holds the wrong bytes");
    at += static_cast<std::size_t>(announced[i].size);
  }
  return std::move(*parts);
}

void check_arguments(std::string_view text, std::vector<BytePart> parts) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> copies;
  for (const BytePart& part : parts) {
    copies.emplace_back(
        part.key, std::vector<std::uint8_t>(part.bytes.bytes().begin(), part.bytes.bytes().end()));
  }
  ArgsText args{std::string(text)};
  args.parts = std::move(parts);
  InvocationArgs invocation = std::move(args);
  ArgsReader reader("write_download_file", invocation, kDeclared);
  auto filename = reader.command_text("filename");
  auto bytes = reader.byte_array("bytes");

  if (text.find('\0') != std::string_view::npos) return;
  const auto reference = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (reference.is_discarded() || !reference.is_object() || !fuzzing::shape_of(text).comparable()) {
    return;
  }
  const bool placed = std::all_of(copies.begin(), copies.end(), [&](const auto& copy) {
    const auto member = reference.find(copy.first);
    return member != reference.end() && member->is_null();
  });
  if (!placed) {
    fuzzing::expect(!filename && !bytes, "a part without its null place was accepted");
    fuzzing::expect(filename.error().find("the arguments must hold null where the byte array") !=
                        std::string::npos,
                    "a part without its null place was refused with another message",
                    filename.error());
    return;
  }
  for (const auto& [key, expected] : copies) {
    if (key == "bytes") {
      fuzzing::expect(bytes.ok(), "a binary byte array was refused", bytes ? "" : bytes.error());
      const auto got = bytes->bytes();
      fuzzing::expect(std::vector<std::uint8_t>(got.begin(), got.end()) == expected,
                      "a binary byte array changed");
    } else if (key == "filename") {
      fuzzing::expect(filename.error() ==
                          "invalid args `filename` for command `write_download_file`: invalid "
                          "type: sequence, expected a string",
                      "a byte array read as text", filename ? *filename : filename.error());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzzing::as_text(data, size);
  const std::size_t first = input.find('\n');
  const std::string_view table = input.substr(0, first);
  const std::string_view rest =
      first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  const std::size_t second = rest.find('\n');
  const std::string_view text = rest.substr(0, second);
  const std::string_view stream =
      second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  auto parts = parse_part_table(table);
  if (!parts) {
    fuzzing::expect(!parts.error().empty(), "a refusal without a reason");
    return 0;
  }
  check_table(*parts);
  std::uint64_t total = 0;
  for (const AnnouncedPart& part : *parts) total += part.size;
  if (total > kLargestReceived) return 0;
  const std::size_t chunk = stream.empty() ? 1 : 1 + static_cast<unsigned char>(stream[0]) % 64;
  auto received = receive(*parts, stream, chunk, total);
  if (received) check_arguments(text, std::move(*received));
  return 0;
}
