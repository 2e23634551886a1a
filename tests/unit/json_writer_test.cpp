#include "commands/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace vossel
