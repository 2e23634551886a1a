#pragma once
// Reading the arguments of every call a page can make, strictly: a missing key, a value of the
// wrong type and a raw binary body each fail with the bridge's own message, naming the key. The
// commands' messages also name the command, in the form their callers have always read; the
// facilities' operations give the bare text ("missing required key key", "key key must be a
// string"). Every such text is written here and nowhere else: a handler states its own rules
// through refuse(), which puts them in the same form.
//
// Empty text is text: it passes every type check, and only a key declared with Empty::refused
// turns it down, always with "key <key> must not be empty". A text that holds a lone UTF-16
// surrogate is no Unicode text and fails with "invalid unicode in string", wherever it stands in
// the value. Arrays and objects nest at most as deep as the scanner allows (see json_scan.h).
//
// Objects inside the arguments (a dialog's options, each of its filters) and arrays (the
// filters, a filter's endings) are read by ArgObject and ArgList, by the same rules and in the
// same form; their messages name a value by its path ("filters[0].name", "buttons[2]").

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/byte_array.h"
#include "base/invocation.h"
#include "base/result.h"
#include "registry/arg_messages.h"

namespace vossel {

enum class ArgKind {
  value,       // any JSON value, decoded by the caller
  byte_array,  // decoded in place, during the scan, by the dedicated byte-array decoder
};

struct DeclaredArg {
  std::string_view key;
  ArgKind kind;
};

class ArgList;

// A value inside the arguments, as the readers below hold it: where it stands, for its messages,
// and the parsed argument it lies in, which every reader of the values inside one argument shares
// and points into.
struct ArgNode {
  ArgMessages messages;
  std::shared_ptr<const nlohmann::json> root;
  const nlohmann::json* value;
  // The call's argument that holds the value; empty for the argument object itself, whose
  // members are each an argument of their own.
  std::string argument;
  // Empty where an object's members are named by their own names.
  std::string path;
};

// The members of an object inside the arguments. A member that is absent or null is not given:
// a required one then fails with "missing required key <path>". Keys that are not read are
// ignored.
class ArgObject {
 public:
  Result<std::string> text(std::string_view key, const TextRule& rule = {}) const;
  Result<std::optional<std::string>> optional_text(std::string_view key,
                                                   const TextRule& rule = {}) const;
  Result<std::optional<bool>> optional_flag(std::string_view key) const;
  // A required whole number: anything else, a fraction included, fails with "key <path> must be
  // <wanted>", and an absent or null one with "missing required key <path>".
  Result<std::int64_t> whole_number(std::string_view key, const WholeNumber& rule) const;
  // The index in `names` of the text given, which must be one of them exactly: "key <path> must
  // be one of <names>".
  Result<std::optional<std::size_t>> optional_choice(std::string_view key,
                                                     std::span<const std::string_view> names) const;
  Result<ArgList> list(std::string_view key, const ItemCount& count = {}) const;
  Result<std::optional<ArgList>> optional_list(std::string_view key,
                                               const ItemCount& count = {}) const;
  Result<std::optional<ArgObject>> optional_object(std::string_view key,
                                                   std::string_view wanted = "an object") const;
  // The object that holds a call's options: absent or null, it is an empty one. The page writes
  // it as a value of its own (dialog.open({title})), so its members are named by their own
  // names ("title", "filters[0].name"), not by a path through it.
  Result<ArgObject> options(std::string_view key) const;
  // The members of a map, whose keys are the page's own (headers): keys() names them all, null
  // ones included, in the object's order, and entry_text() reads one, for which null is a value
  // of the wrong type, not an absent one.
  std::vector<std::string> keys() const;
  Result<std::string> entry_text(std::string_view key, const TextRule& rule = {}) const;
  // The object as it came, for a value kept whole (a store's defaults).
  const nlohmann::json& json() const { return *node_.value; }
  Failure refuse(std::string_view key, std::string_view rule) const;

 private:
  friend class ArgsReader;
  friend class ArgList;
  explicit ArgObject(ArgNode node) : node_(std::move(node)) {}
  // The member's value, or nullptr when it is absent or null.
  const nlohmann::json* given(std::string_view key) const;
  std::string_view argument_of(std::string_view key) const;
  std::string path_of(std::string_view key) const;
  // The node of a member (or of an object read as the call's options, with `path`).
  ArgNode member(std::string_view key, const nlohmann::json* value, std::string path) const;

  ArgNode node_;
};

// The items of an array inside the arguments, named "<path>[<index>]".
class ArgList {
 public:
  std::size_t size() const { return node_.value->size(); }
  Result<std::string> text(std::size_t index, const TextRule& rule = {}) const;
  Result<ArgObject> object(std::size_t index) const;
  Failure refuse(std::size_t index, std::string_view rule) const;

 private:
  friend class ArgObject;
  friend class ArgsReader;
  explicit ArgList(ArgNode node) : node_(std::move(node)) {}
  std::string path_of(std::size_t index) const;

  ArgNode node_;
};

// Looks into the invocation's argument text without copying it: the arguments must outlive the
// reader. Byte arrays that travelled as binary are taken over from the arguments.
class ArgsReader {
 public:
  // Scans the argument object once. Byte-array arguments are decoded as they are met, so the
  // text of a large file is read a single time.
  ArgsReader(std::string_view command, InvocationArgs& args, std::span<const DeclaredArg> declared,
             ArgTexts texts = ArgTexts::command);

  // A required text, for a command: its messages take the commands' strict form, which names
  // what was found ("invalid type: integer `7`, expected a string").
  Result<std::string> command_text(std::string_view key);
  // A required text, for a facility's operation: "key <key> must be a string".
  Result<std::string> operation_text(std::string_view key, const TextRule& rule = {});
  // Absent and null both mean "not given".
  Result<std::optional<std::string>> optional_text(std::string_view key, const TextRule& rule = {});
  Result<std::optional<bool>> optional_flag(std::string_view key);
  Result<std::optional<std::int64_t>> optional_whole_number(std::string_view key,
                                                            const WholeNumber& rule);
  Result<std::optional<nlohmann::json>> optional_value(std::string_view key);
  // An object argument, whose members are named by their path ("headers.Accept"); absent or
  // null is not given.
  Result<std::optional<ArgObject>> optional_object(std::string_view key,
                                                   std::string_view wanted = "an object");
  // A required object argument: absent or null fails with "missing required key <key>".
  Result<ArgObject> object(std::string_view key, std::string_view wanted = "an object");
  // The argument object as a whole, for the operations whose arguments are a page's options:
  // read as an ArgObject, a null member counts as absent.
  Result<ArgObject> members();
  // A required array whose items are all texts.
  Result<std::vector<std::string>> text_list(std::string_view key);
  Result<nlohmann::json> value(std::string_view key);
  // Whether the arguments are one JSON object, read whole: a command whose arguments are all
  // optional reads none from anything else, as a command that takes none would.
  bool is_object() const { return !binary_body_ && !scan_error_; }
  // A handler's own rule about a value it has read: "key <key> <rule>", in the reader's form.
  Failure refuse(std::string_view key, std::string_view rule) const;
  // Reads a JSON argument and decodes it with a record decoder, whose message then takes the
  // bridge's form.
  template <typename Decode>
  auto decoded(std::string_view key, Decode decode) -> decltype(decode(nlohmann::json())) {
    auto parsed = value(key);
    if (!parsed) return parsed.failure();
    auto result = decode(*parsed);
    if (!result) return messages_.invalid(key, result.error());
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
  // Reads one member of the argument object: its key, and its value's place in the text (a
  // declared byte array decoded there); gives where the value ends.
  Result<std::size_t> scan_member(std::span<const DeclaredArg> declared, std::size_t key_at,
                                  std::size_t value_at);
  // Puts each binary byte array in the place its key holds in the text.
  void place_parts(std::vector<BytePart> parts, std::span<const DeclaredArg> declared);
  // The value's text, or the reason it cannot be had; null for an absent key when `absent` is
  // Absent::allowed.
  enum class Absent { refused, allowed };
  Result<Found*> find(std::string_view key, Absent absent = Absent::refused);

  ArgMessages messages_;
  std::string_view text_;
  bool binary_body_ = false;
  std::optional<std::string> scan_error_;
  std::map<std::string, Found, std::less<>> found_;
};

}  // namespace vossel
