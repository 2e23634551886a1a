// The one nesting limit on what a page sends: where it is reached, what a caller is told, and
// that text of any depth is refused without building anything from it.
#include "base/json_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "registry/args.h"

namespace vossel {
namespace {

// `levels` arrays inside one another.
std::string arrays(std::size_t levels) {
  // arrays(3) is [[[]]]: the opening brackets come first, so the full depth is reached in the
  // middle of the text.
  return std::string(levels, '[') + std::string(levels, ']');
}

// What a facility operation's reader answers for the arguments, whichever key it reads.
std::string refusal(const std::string& args) {
  InvocationArgs text = ArgsText(args);
  ArgsReader reader("store.set", text, {}, ArgTexts::operation);
  // Asks for name even when the deep value sits under another key: the nesting is judged for the
  // arguments as a whole, so the message can name a key that was not asked for.
  auto read = reader.optional_value("name");
  return read ? "" : read.error();
}

std::string args_with(std::string_view key, const std::string& value) {
  // The value stands behind two harmless keys, so a message that named the first key would be
  // noticed.
  return R"({"name":"prefs.json","key":"k",")" + std::string(key) + R"(":)" + value + "}";
}

TEST(ArgumentNesting, TheArgumentObjectIsTheFirstOfTheLimitsLevels) {
  // The argument object takes one level itself. The limit is 512, as the messages with 511 show,
  // so a value may nest 511 deep: 510 arrays around one object pass, 512 arrays do not.
  const std::size_t value_limit = json_scan::kMaxNesting - 1;
  const std::string too_deep_value = "key value must not nest arrays and objects more than " +
                                     std::to_string(value_limit) + " deep";
  const std::string too_deep_args = "the arguments must not nest arrays and objects more than " +
                                    std::to_string(json_scan::kMaxNesting) + " deep";
  const struct {
    const char* name;
    std::string args;
    std::string refusal;  // empty: allowed
  } cases[] = {
      {"a value at the limit", args_with("value", arrays(value_limit)), ""},
      {"objects count like arrays",
       args_with("value",
                 std::string(value_limit - 1, '[') + "{}" + std::string(value_limit - 1, ']')),
       ""},
      {"one level more", args_with("value", arrays(value_limit + 1)), too_deep_value},
      {"a hundred thousand levels", args_with("value", arrays(100'000)), too_deep_value},
      {"the deep key is named, not the first one", R"({"event":"x","payload":)" + arrays(600) + "}",
       "key payload must not nest arrays and objects more than 511 deep"},
      {"a key written with escapes is named as the page spelt it",
       R"({"a\"\u0062":)" + arrays(600) + "}",
       "key a\"b must not nest arrays and objects more than 511 deep"},
      {"brackets in a string do not count",
       args_with("value", R"(")" + std::string(2000, '[') + R"(")"), ""},
      {"nor do they after an escaped quote",
       args_with("value", R"("\")" + std::string(2000, '{') + R"(")"), ""},
      {"arguments that are no object", arrays(json_scan::kMaxNesting + 1), too_deep_args},
      {"closing brackets without opening ones", "]]]]" + arrays(10), ""},
  };
  for (const auto& c : cases) {
    const auto found = json_scan::argument_nesting(c.args);
    EXPECT_EQ(found.nesting,
              c.refusal.empty() ? json_scan::Nesting::within_limit : json_scan::Nesting::too_deep)
        << c.name;
    // Allowed rows are not read, since a text within the limit need not be valid JSON: the row
    // that starts with closing brackets is not.
    if (!c.refusal.empty()) {
      EXPECT_EQ(refusal(c.args), c.refusal) << c.name;
    }
  }
}

TEST(ArgumentNesting, AMillionLevelsAreRefusedWithoutBuildingAnything) {
  // A parser that called itself for each level would be likely to use up the stack before the end
  // of this text.
  EXPECT_EQ(refusal(R"({"event":"x","payload":)" + arrays(1'000'000) + "}"),
            "key payload must not nest arrays and objects more than 511 deep");
}

TEST(ArgumentNesting, TheScannerOfCommandArgumentsStopsAtTheSameLevel) {
  const std::size_t value_limit = json_scan::kMaxNesting - 1;
  const std::string at_limit = arrays(value_limit);
  // Starting at depth 1 accounts for the argument object around the value, so the scanner has the
  // same limit as above. The result is the position just after the value.
  const auto end = json_scan::skip_value(at_limit, 0, 1);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, at_limit.size());

  const std::string over = arrays(value_limit + 1);
  const auto refused = json_scan::skip_value(over, 0, 1);
  ASSERT_FALSE(refused);
  // The text starts with a single row of opening brackets, so the 512th, the first one too many,
  // is at column 512.
  EXPECT_EQ(refused.error(),
            "recursion limit exceeded at line 1 column " + std::to_string(json_scan::kMaxNesting));
}

}  // namespace
}  // namespace vossel
