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
    EXPECT_EQ(to_pretty_json(value), value.dump(2)) << value.dump();
  }
}

TEST(PrettyJson, RefusesInvalidUtf8WithTheGeneralLibrarysError) {
  for (const std::string bad : {"\xFF", "ok\xC3", "\xED\xA0\x80", "abc\xC0\xAF"}) {
    const nlohmann::json value = {{"folder", bad}};
    std::string expected;
    try {
      (void)value.dump(2);
    } catch (const nlohmann::json::type_error& error) {
      expected = error.what();
    }
    ASSERT_FALSE(expected.empty());
    try {
      (void)to_pretty_json(value);
      ADD_FAILURE() << "no error for "
                    << nlohmann::json(nlohmann::json::binary_t(
                                          std::vector<std::uint8_t>(bad.begin(), bad.end())))
                           .dump();
    } catch (const nlohmann::json::type_error& error) {
      EXPECT_EQ(std::string(error.what()), expected);
    }
  }
}

}  // namespace
}  // namespace vossel
