#pragma once
// Reading a command's arguments from the invocation, strictly: a missing key, a value of the
// wrong type and a raw binary body each fail with the bridge's own message, naming the key and
// the command.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// Looks into the invocation's argument text without copying it: the arguments must outlive the
// reader. Byte arrays that travelled as binary are taken over from the arguments.
class ArgsReader {
 public:
  // Scans the argument object once. Byte-array arguments are decoded as they are met, so the
  // text of a large file is read a single time.
  ArgsReader(std::string_view command, InvocationArgs& args, std::span<const DeclaredArg> declared);

  Result<std::string> string(std::string_view key);
  Result<nlohmann::json> value(std::string_view key);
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
  // The value's text, or the reason it cannot be had.
  Result<Found*> find(std::string_view key);

  std::string_view command_;
  std::string_view text_;
  bool binary_body_ = false;
  std::optional<std::string> scan_error_;
  std::map<std::string, Found, std::less<>> found_;
};

}  // namespace vossel
