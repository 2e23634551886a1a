#include "base/pretty_json.h"

#include <charconv>
#include <string_view>

#include "base/json_writer.h"
#include "base/text.h"

namespace vossel {
namespace {

// The general library walks every string one code point at a time through a decoder and writes
// through a buffered adapter; a settings file is mostly plain ASCII, which is checked and
// escaped here eight bytes at a time, so that saving a large offline library costs far less.
class PrettyPrinter {
 public:
  PrettyPrinter(std::string& out, std::size_t max_nesting) : out_(out), max_nesting_(max_nesting) {}

  // False, at once, where a container would open deeper than the limit.
  [[nodiscard]] bool value(const nlohmann::json& value, std::size_t depth) {
    switch (value.type()) {
      case nlohmann::json::value_t::object:
        return depth < max_nesting_ &&
               object(value.get_ref<const nlohmann::json::object_t&>(), depth);
      case nlohmann::json::value_t::array:
        return depth < max_nesting_ &&
               array(value.get_ref<const nlohmann::json::array_t&>(), depth);
      case nlohmann::json::value_t::string:
        string(value.get_ref<const std::string&>());
        break;
      case nlohmann::json::value_t::boolean:
        out_.append(value.get<bool>() ? "true" : "false");
        break;
      case nlohmann::json::value_t::number_integer:
        number(value.get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        number(value.get<std::uint64_t>());
        break;
      case nlohmann::json::value_t::null:
        out_.append("null");
        break;
      default:
        // Fractions (and the binary values a parsed file never holds) keep the library's own
        // formatting, which decides how many digits a number needs.
        out_.append(value.dump());
        break;
    }
    return true;
  }

 private:
  bool object(const nlohmann::json::object_t& members, std::size_t depth) {
    return container(members, depth, '{', '}', [&](const auto& member) {
      string(member.first);
      out_.append(": ");
      return value(member.second, depth + 1);
    });
  }

  bool array(const nlohmann::json::array_t& elements, std::size_t depth) {
    return container(elements, depth, '[', ']',
                     [&](const nlohmann::json& element) { return value(element, depth + 1); });
  }

  // An empty container on one line; otherwise one item a line, indented one level deeper than
  // the brackets.
  template <typename Items, typename WriteItem>
  bool container(const Items& items, std::size_t depth, char open, char close,
                 WriteItem write_item) {
    out_.push_back(open);
    if (!items.empty()) {
      bool first = true;
      for (const auto& item : items) {
        out_.append(first ? "\n" : ",\n");
        first = false;
        indent(depth + 1);
        if (!write_item(item)) return false;
      }
      out_.push_back('\n');
      indent(depth);
    }
    out_.push_back(close);
    return true;
  }

  void string(std::string_view text) {
    if (!text::is_ascii(text) && !text::is_valid_utf8(text)) {
      // The library's own writer raises the error, with its own words for where the bad byte is.
      (void)nlohmann::json(text).dump();
    }
    append_json_string(out_, text);
  }

  template <typename Number>
  void number(Number number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out_.append(digits, end);
  }

  void indent(std::size_t depth) { out_.append(depth * 2, ' '); }

  std::string& out_;
  std::size_t max_nesting_;
};

}  // namespace

Result<std::string> to_pretty_json(const nlohmann::json& value, std::size_t max_nesting) {
  std::string out;
  try {
    if (!PrettyPrinter(out, max_nesting).value(value, 0)) {
      return fail("arrays and objects nest more than " + std::to_string(max_nesting) +
                  " deep, deeper than the text can be read back");
    }
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
  return out;
}

}  // namespace vossel
