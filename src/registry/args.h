#pragma once
// Reading the arguments of every call a page can make, strictly: a missing key, a value of the
// wrong type and a raw binary body each fail with the bridge's own message, naming the key. The
// commands' messages also name the command, in the form their callers have always read; the
// facilities' operations give the bare text ("missing required key key", "key key must be a
// string").
//
// Empty text is text: it passes every type check, and only a key declared with Empty::refused
// turns it down, always with "key <key> must not be empty". A text that holds a lone UTF-16
// surrogate is no Unicode text and fails with "invalid unicode in string", wherever it stands in
// the value. Arrays and objects nest at most as deep as the scanner allows (see json_scan.h).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/byte_array.h"
#include "base/invocation.h"
#include "base/result.h"

namespace vossel {

enum class ArgKind {
  value,       // any JSON value, decoded by the caller
  byte_array,  // decoded in place, during the scan, by the dedicated byte-array decoder
};

struct DeclaredArg {
  std::string_view key;
  ArgKind kind;
};

// The form of the messages: the commands' long form or the facility operations' bare one.
enum class ArgTexts { command, operation };

// Whether a text argument may be empty.
enum class Empty { allowed, refused };

// Looks into the invocation's argument text without copying it: the arguments must outlive the
// reader. Byte arrays that travelled as binary are taken over from the arguments.
class ArgsReader {
 public:
  // Scans the argument object once. Byte-array arguments are decoded as they are met, so the
  // text of a large file is read a single time.
  ArgsReader(std::string_view command, InvocationArgs& args, std::span<const DeclaredArg> declared,
             ArgTexts texts = ArgTexts::command);

  // A required text, with the commands' strict type messages in both forms.
  Result<std::string> string(std::string_view key);
  // A required text; in the operations' form, "key <key> must be a string".
  Result<std::string> text(std::string_view key, Empty empty = Empty::allowed);
  // Absent and null both mean "not given".
  Result<std::optional<std::string>> optional_text(std::string_view key,
                                                   Empty empty = Empty::allowed);
  Result<std::optional<bool>> optional_flag(std::string_view key);
  Result<std::optional<nlohmann::json>> optional_value(std::string_view key);
  // A required array whose items are all texts.
  Result<std::vector<std::string>> text_list(std::string_view key);
  Result<nlohmann::json> value(std::string_view key);
  // A handler's own rule about a value it has read, in the reader's form of message.
  Failure refuse(std::string_view key, const std::string& reason) const;
  // Reads a JSON argument and decodes it with a record decoder, whose message then takes the
  // bridge's form.
  template <typename Decode>
  auto decoded(std::string_view key, Decode decode) -> decltype(decode(nlohmann::json())) {
    auto parsed = value(key);
    if (!parsed) return parsed.failure();
    auto result = decode(*parsed);
    if (!result) return invalid(key, result.error());
    return result;
  }
  Result<ByteBuffer> byte_array(std::string_view key);

 private:
  struct Found {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<Result<ByteBuffer>> bytes;
    // The JSON text of a byte array that travelled as binary to a key that takes any value: the
    // value is read from it exactly as it would have been read from the arguments' text.
    std::optional<std::string> binary_as_text;
  };
  void scan(std::span<const DeclaredArg> declared);
  // Puts each binary byte array in the place its key holds in the text.
  void place_parts(std::vector<BytePart> parts, std::span<const DeclaredArg> declared);
  Failure invalid(std::string_view key, const std::string& reason) const;
  // The value's text, or the reason it cannot be had; null for an absent key when `absent` is
  // Absent::allowed.
  enum class Absent { refused, allowed };
  Result<Found*> find(std::string_view key, Absent absent = Absent::refused);
  Result<std::string> checked_text(std::string_view key, const nlohmann::json& value,
                                   Empty empty) const;

  std::string_view command_;
  ArgTexts texts_;
  std::string_view text_;
  bool binary_body_ = false;
  std::optional<std::string> scan_error_;
  std::map<std::string, Found, std::less<>> found_;
};

}  // namespace vossel
