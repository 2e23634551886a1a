#pragma once
// The rules that a call's argument values are read by, and the texts of the messages that refuse
// them, in the form the call's kind gives: the one place these texts are written (see args.h).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vossel {

// The form of the messages:
enum class ArgTexts {
  // the commands' long form, "invalid args `<key>` for command `<name>`: <reason>", whose
  // reasons name what was found ("invalid type: integer `5`, expected a string");
  command,
  // the facility operations' bare one, "key <key> must be a string";
  operation,
  // the updater's check, whose options are read as an operation's arguments but whose wrong
  // values name the option and what was found: "invalid value for the update option
  // `timeout`: invalid type: floating point `1.5`, expected a whole number of milliseconds".
  update_options,
};

// Whether a text argument may be empty.
enum class Empty { allowed, refused };

// Whether a text may hold a NUL character. Texts that the window system shows go to it as C
// strings, where a NUL would silently cut them short.
enum class Nul { allowed, refused };

// What a text argument must be besides a text, and what its messages call a text.
struct TextRule {
  Empty empty = Empty::allowed;
  Nul nul = Nul::allowed;
  std::string_view wanted = "a string";
};

// How many items an array may hold. Its messages give the count and name the items ("an array of
// 1 to 3 labels", "an array of 1 or more endings"); with no name, any count is allowed and the
// messages say "an array".
struct ItemCount {
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  std::size_t least = 0;
  std::size_t most = kUnbounded;
  std::string_view items = {};
};

// Whether `false` may stand for "not given", as absence does.
enum class FalseMeans { wrong_type, not_given };

// A whole number from `least` to `most`; anything else, a fraction included, fails with "key
// <key> must be <wanted>".
struct WholeNumber {
  std::int64_t least;
  std::int64_t most;
  std::string_view wanted;
  FalseMeans false_means = FalseMeans::wrong_type;
};

// The texts of one call's messages, shared by its reader and the readers of the values inside its
// arguments. `argument` is the key of the call's argument that holds the value, `path` the value's
// path.
class ArgMessages {
 public:
  ArgMessages(std::string_view command, ArgTexts texts) : command_(command), texts_(texts) {}

  // A reason from the scanner, the parser or a record decoder, as it stands.
  Failure invalid(std::string_view argument, const std::string& reason) const;
  Failure missing(std::string_view argument, std::string_view path) const;
  Failure wrong(std::string_view argument, std::string_view path, const nlohmann::json& found,
                std::string_view wanted) const;
  // A rule of a handler's own about a value it has read: "key <path> <rule>".
  Failure rule(std::string_view argument, std::string_view path, std::string_view rule) const;
  // The whole argument text is no object, or it came as a raw binary body.
  Failure not_an_object(const nlohmann::json& found) const;
  Failure binary_body(std::string_view argument) const;

 private:
  std::string_view command_;
  ArgTexts texts_;
};

}  // namespace vossel
