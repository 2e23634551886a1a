/*
 * Compares the project's two JSON writers with nlohmann::json, whose output and error texts serve
 * as the reference. The streaming writer is checked on escapes, separators and field order. The
 * pretty printer must match dump(2) character for character, give the same error for invalid UTF-8
 * and stop at the nesting limit passed to it.
 */
#include "base/json_writer.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/pretty_json.h"

namespace vossel {
namespace {

TEST(JsonWriter, EscapesLikeAGeneralJsonLibraryWhereverTheSpecialCharacterSits) {
  // Every special character at every position of strings around the eight-byte stride.
  const std::string specials[] = {
      "\"",   "\\",   "\n", "\r",   "\t",       "\b",          "\f", std::string(1, '\0'),
      "\x01", "\x1f", "/",  "\x7f", "\xC3\xA9", "\xE2\x80\x94"};
  for (const auto& special : specials) {
    // Lengths up to 19 cover two full strides of eight and a remainder of three. The inner loop
    // includes `at` equal to the length, which puts the special character at the very end.
    for (std::size_t length = 0; length <= 19; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string value(length, 'a');
        value.insert(at, special);
        std::string out;
        JsonWriter(out).string(value);
        ASSERT_EQ(out, nlohmann::json(value).dump())
            << "special " << int(special[0]) << " at " << at;
      }
    }
  }
}

TEST(JsonWriter, KeepsFieldOrderAndSeparatesValues) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object().key("z").integer(-5).key("a").begin_array();
  // The number is the largest 64-bit unsigned value and would come out negative if it passed
  // through a signed type.
  writer.boolean(true).null().unsigned_integer(18446744073709551615u).optional_string(std::nullopt);
  writer.end_array().key("s").optional_string(std::string("x")).end_object();
  EXPECT_EQ(out, R"({"z":-5,"a":[true,null,18446744073709551615,null],"s":"x"})");
}

TEST(PrettyJson, WritesExactlyWhatTheGeneralLibraryWritesWithTwoSpaceIndents) {
  // Settings files written before keep reading and diffing the same: every kind of value, empty
  // and nested containers, keys and texts that need escapes, and numbers at their limits.
  const nlohmann::json values[] = {
      nlohmann::json::object(),
      nlohmann::json::array(),
      nlohmann::json::parse(R"({"b": 1, "a": [], "c": {}, "d": [[], {}, [1, [2, {"x": null}]]]})"),
      {{"download_folder", "/home/u/Downloads/Vossel Rovaru"},
       {"offline_library",
        {{{"asset_id", "a\"1\\"},
          {"title", "Tab\there\nnewline \x01 \x7f caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5"},
          {"bpm", 120},
          {"genre", nullptr},
          {"on", true},
          {"off", false}}}}},
      {{"key \"quoted\"\n", "v"}, {"\xC3\xA9", 1}},
      {{"min", std::numeric_limits<std::int64_t>::min()},
       {"max", std::numeric_limits<std::int64_t>::max()},
       {"umax", std::numeric_limits<std::uint64_t>::max()},
       {"zero", 0},
       {"negative", -7}},
      {{"fractions", {120.0, 0.1, -0.0, 1e300, 2.5e-8, 3.0}}},
      nlohmann::json("top-level text"),
      nlohmann::json(42),
  };
  for (const auto& value : values) {
    const auto text = to_pretty_json(value, 64);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, value.dump(2)) << value.dump();
  }
}

TEST(PrettyJson, RefusesInvalidUtf8WithTheGeneralLibrarysError) {
  // The samples are a byte that UTF-8 does not use, a sequence cut after its first byte, an
  // encoded surrogate, and an overlong form of the slash.
  for (const std::string bad : {"\xFF", "ok\xC3", "\xED\xA0\x80", "abc\xC0\xAF"}) {
    const nlohmann::json value = {{"folder", bad}};
    std::string expected;
    try {
      (void)value.dump(2);
    } catch (const nlohmann::json::type_error& error) {
      expected = error.what();
    }
    // Stays empty if the library did not throw, in which case there would be no text to compare
    // with.
    ASSERT_FALSE(expected.empty());
    const auto text = to_pretty_json(value, 8);
    ASSERT_FALSE(text) << "no error for "
                       << nlohmann::json(nlohmann::json::binary_t(
                                             std::vector<std::uint8_t>(bad.begin(), bad.end())))
                              .dump();
    EXPECT_EQ(text.error(), expected);
  }
}

// A chain of `levels` arrays, the outermost one counted, built without recursion.
nlohmann::json nested_arrays(std::size_t levels) {
  nlohmann::json value = nlohmann::json::array();
  // Starts at 1 because the innermost array already counts: 3 levels wrap it twice and give
  // [[[]]]. Each step moves the chain built so far into a new outer array.
  for (std::size_t i = 1; i < levels; ++i) value = nlohmann::json::array({std::move(value)});
  return value;
}

TEST(PrettyJson, WritesUpToTheNestingLimitAndNothingDeeper) {
  const auto at_limit = to_pretty_json(nested_arrays(40), 40);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(*at_limit, nested_arrays(40).dump(2));
  // Scalars and empty containers at the last level take no level of their own beyond it.
  const auto scalar = to_pretty_json({{"a", {{"b", 1}}}}, 2);
  EXPECT_TRUE(scalar) << scalar.error();

  // The object around the 40 arrays makes 41 levels, one more than allowed.
  const auto over = to_pretty_json({{"list", nested_arrays(40)}}, 40);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "arrays and objects nest more than 40 deep, deeper than the text can be read back");
}

}  // namespace
}  // namespace vossel
