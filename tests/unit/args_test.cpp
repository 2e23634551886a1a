/*
 * Checks how a command's arguments are read from a call, at two levels: the byte-array decoder on
 * its own, then the reader that looks up an argument by key and words its failures. The decoder
 * tests go through one helper, which also insists that the whole text was consumed. The reader
 * tests store each invocation first, make a reader on the stored copy, and compare values as well
 * as exact error texts. The last test sends the same arrays once beside the text and once inside
 * it, and expects both roads to agree.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "base/byte_array.h"
#include "registry/args.h"

namespace vossel {
namespace {

// Decodes from the start of the text and copies the buffer into a vector, so that cases can
// compare with ==. The decoder reports through `at` where it stopped, and a stop before the end
// becomes a failure here; without that check, text left over after the closing bracket would go
// unnoticed.
Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  std::size_t at = 0;
  auto buffer = decode_byte_array(text, at);
  if (!buffer) return buffer.failure();
  if (at != text.size()) return fail("stopped early at " + std::to_string(at));
  return std::vector<std::uint8_t>(buffer->bytes().begin(), buffer->bytes().end());
}

TEST(ByteArray, DecodesEveryValueInCompactAndSpacedForms) {
  std::vector<std::uint8_t> all(256);
  std::string compact = "[";
  // The counter is an int because a std::uint8_t would wrap from 255 to 0, never reach 256, and
  // keep the loop running.
  for (int v = 0; v < 256; ++v) {
    all[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    // The last value brings the closing bracket in place of a comma, so the text ends in
    // "254,255]" with no trailing comma, which the decoder refuses.
    compact += std::to_string(v) + (v == 255 ? "]" : ",");
  }
  auto decoded = decode(compact);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, all);

  // Spaces and a newline may stand around values and commas. One row mixes values of one, two and
  // three digits, so that the width changes from one element to the next. Minus zero reads as 0,
  // while -1 is refused further down.
  const struct {
    const char* text;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {"[]", {}},
      {"[ ]", {}},
      {"[0]", {0}},
      {"[255]", {255}},
      {"[ 1 , 2 ,\n3 ]", {1, 2, 3}},
      {"[7,8,9,10,200,0,0,1]", {7, 8, 9, 10, 200, 0, 0, 1}},
      {"[-0]", {0}},
  };
  for (const auto& c : cases) {
    auto result = decode(c.text);
    ASSERT_TRUE(result) << c.text << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.text;
  }
}

TEST(ByteArray, RandomLongArraysRoundTrip) {
  // The fixed seed gives the same bytes on every run, as the C++ standard fixes this generator's
  // sequence, so a failure can be repeated.
  std::mt19937 random(42);
  // The sizes 3, 4 and 5 lie around a multiple of four, and 4099 is three more than 4096, so
  // lengths that leave a remainder are covered in short and in long arrays.
  for (const std::size_t size : {1u, 3u, 4u, 5u, 1000u, 4099u}) {
    std::vector<std::uint8_t> bytes(size);
    std::string text = "[";
    for (std::size_t i = 0; i < size; ++i) {
      // The cast keeps the low eight bits of the generator's 32-bit number.
      bytes[i] = static_cast<std::uint8_t>(random());
      text += std::to_string(bytes[i]) + (i + 1 == size ? "" : ",");
    }
    text += "]";
    auto result = decode(text);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, bytes) << size;
  }
}

TEST(ByteArray, RefusesWhatIsNotAByte) {
  // A whole number that does not fit gives "invalid value", another JSON type gives "invalid
  // type", and broken JSON gives a position. A floating point is refused even when it is whole, as
  // 120.0 is, and is quoted as it was written. Columns count from 1: in [1,,2] the second comma is
  // the fourth character, hence column 4. A text that ends early is reported one past its last
  // character, so the four characters of [1,2 give column 5.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[1,256,3]", "invalid value: integer `256`, expected u8"},
      {"[1000]", "invalid value: integer `1000`, expected u8"},
      {"[1,2,3,4,5,6,70000,1]", "invalid value: integer `70000`, expected u8"},
      {"[-1]", "invalid value: integer `-1`, expected u8"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
      {"[120.0,1]", "invalid type: floating point `120.0`, expected u8"},
      {"[1e2]", "invalid type: floating point `1e2`, expected u8"},
      {"[\"a\"]", "invalid type: string \"a\", expected u8"},
      {"[null]", "invalid type: null, expected u8"},
      {"[true]", "invalid type: boolean `true`, expected u8"},
      {"[[1]]", "invalid type: sequence, expected u8"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[,]", "expected value at line 1 column 2"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 5"},
      {"[12x]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1}", "invalid type: map, expected a sequence"},
      {"\"abc\"", "invalid type: string \"abc\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto result = decode(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.message) << c.text;
  }
}

TEST(ArgsReader, ReadsKeysAndExplainsEveryFailureInTheBridgeForm) {
  constexpr DeclaredArg declared[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};
  // The reader looks into the invocation's text, which must outlive it.
  std::deque<InvocationArgs> texts;
  // Returns a reader on the stored copy, not on the parameter, which dies with the call. Adding at
  // the end of a deque leaves references to its elements valid, which a growing vector would not,
  // so readers made earlier stay usable.
  const auto reader = [&](std::string text) {
    texts.emplace_back(ArgsText(std::move(text)));
    return ArgsReader("write_download_file", texts.back(), declared);
  };

  auto good = reader(R"({"filename":"a\u00e9.wav","bytes":[1,2,3],"extra":{"x":[1]}})");
  ASSERT_TRUE(good.string("filename")) << good.string("filename").error();
  EXPECT_EQ(*good.string("filename"), "a\xC3\xA9.wav");
  auto bytes = good.byte_array("bytes");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 3u);

  // The bytes may come first, and a repeated key counts with its last value.
  auto reordered = reader(R"({"bytes":[9],"filename":"x.wav","filename":"y.wav"})");
  EXPECT_EQ(*reordered.string("filename"), "y.wav");
  EXPECT_EQ(reordered.byte_array("bytes")->size(), 1u);

  const std::string prefix = "invalid args `filename` for command `write_download_file`: ";
  EXPECT_EQ(reader("{}").string("filename").error(),
            prefix + "command write_download_file missing required key filename");
  EXPECT_EQ(reader(R"({"filename":5})").string("filename").error(),
            prefix + "invalid type: integer `5`, expected a string");
  EXPECT_EQ(reader(R"({"filename":"a.wav","bytes":[1,300]})").byte_array("bytes").error(),
            "invalid args `bytes` for command `write_download_file`: invalid value: integer "
            "`300`, expected u8");
  // A broken byte array does not hide the other argument.
  EXPECT_TRUE(reader(R"({"bytes":[1,"x"],"filename":"a.wav"})").string("filename"));
  // A fault of the text as a whole surfaces through whichever argument is asked for, here
  // filename. Positions follow the same count as above: in the next row the stray x is character
  // 22 of its line.
  EXPECT_EQ(reader("[1]").string("filename").error(),
            prefix + "invalid type: sequence, expected a map");
  EXPECT_EQ(reader(R"({"filename":"a.wav"} x)").string("filename").error(),
            prefix + "trailing characters at line 1 column 22");
  EXPECT_EQ(reader(R"({"filename":"a.wav",})").string("filename").error(),
            prefix + "trailing comma at line 1 column 21");
  // A number beyond a double's range is a range fault, not a text fault; a text that is not
  // UTF-8 is.
  EXPECT_EQ(reader(R"({"filename":1e999})").string("filename").error(),
            prefix + "number out of range at line 1 column 13");
  // An ordinary literal, since a raw one would not turn \xFF into a byte. The escape ends at the
  // dot, which is no hex digit.
  EXPECT_EQ(reader("{\"filename\":\"a\xFF.wav\"}").string("filename").error(),
            prefix + "invalid unicode in string");

  // A body of raw bytes has no keys, so asking for one by name fails with a reason of its own,
  // distinct from that of a missing key.
  InvocationArgs body = BinaryBody{{1, 2, 3}};
  ArgsReader binary("write_download_file", body, declared);
  EXPECT_EQ(binary.string("filename").error(),
            prefix +
                "command write_download_file expected a value for key filename but the IPC "
                "call used a bytes payload");
}

// Byte arrays that travelled as binary stand for the JSON array of their bytes: every argument
// reads exactly as it reads from the text road, messages included.
TEST(ArgsReader, ReadsBinaryByteArraysAsTheJsonArrayOfTheirBytes) {
  constexpr DeclaredArg declared[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};
  std::deque<InvocationArgs> held;
  // Builds a call whose byte arrays travel beside the text. The arguments are completed first and
  // then moved into the deque, and the reader is made on the stored element, so that it does not
  // refer to the local `args`.
  const auto with_parts =
      [&](std::string text, std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parts) {
        ArgsText args(std::move(text));
        for (auto& [key, bytes] : parts) {
          // Sized from the same vector that is copied in, so that the copy fills the buffer
          // exactly.
          ByteBuffer buffer = ByteBuffer::uninitialised(bytes.size());
          std::copy(bytes.begin(), bytes.end(), buffer.writable().begin());
          args.parts.push_back(BytePart{key, std::move(buffer)});
        }
        held.emplace_back(std::move(args));
        return ArgsReader("write_download_file", held.back(), declared);
      };
  const auto as_text = [&](std::string text) {
    held.emplace_back(ArgsText(std::move(text)));
    return ArgsReader("write_download_file", held.back(), declared);
  };
  // Reads through the result without checking it, so callers have to assert success first, as the
  // loop below does.
  const auto bytes_of = [](Result<ByteBuffer>& read) {
    return std::vector<std::uint8_t>(read->bytes().begin(), read->bytes().end());
  };

  const std::vector<std::vector<std::uint8_t>> arrays = {
      {}, {0}, std::vector<std::uint8_t>(1000, 255), {82, 73, 70, 70, 0, 128, 7}};
  for (const auto& array : arrays) {
    auto binary = with_parts(R"({"filename":"a.wav","bytes":null})", {{"bytes", array}});
    std::string text = R"({"filename":"a.wav","bytes":)";
    append_json_byte_array(text, array);
    auto json = as_text(text + "}");
    auto from_binary = binary.byte_array("bytes");
    auto from_json = json.byte_array("bytes");
    ASSERT_TRUE(from_binary) << from_binary.error();
    ASSERT_TRUE(from_json) << from_json.error();
    // The comparison with the source array is needed too: the two roads could agree with each
    // other and both be wrong.
    EXPECT_EQ(bytes_of(from_binary), array);
    EXPECT_EQ(bytes_of(from_binary), bytes_of(from_json));
    EXPECT_EQ(*binary.string("filename"), "a.wav");
  }

  // A byte array given to a key that takes a string fails as the same array in the text does.
  auto misplaced = with_parts(R"({"filename":null,"bytes":[1]})", {{"filename", {1, 2}}});
  // The first check ties this error to that of the text road, and the second pins the wording, so
  // that both cannot change together unnoticed.
  EXPECT_EQ(misplaced.string("filename").error(),
            as_text(R"({"filename":[1,2],"bytes":[1]})").string("filename").error());
  EXPECT_EQ(misplaced.string("filename").error(),
            "invalid args `filename` for command `write_download_file`: invalid type: sequence, "
            "expected a string");

  // The text must hold null where each byte array goes; anything else is a broken transport.
  const std::string broken =
      "invalid args `filename` for command `write_download_file`: the arguments must hold null "
      "where the byte array bytes goes";
  // The null is lacking in three ways: no such key, an array in its place, and a number in its
  // place. The fault shows even though the argument asked for is filename, which is sound in each
  // text.
  EXPECT_EQ(with_parts(R"({"filename":"a.wav"})", {{"bytes", {1}}}).string("filename").error(),
            broken);
  EXPECT_EQ(with_parts(R"({"filename":"a.wav","bytes":[1]})", {{"bytes", {1}}})
                .string("filename")
                .error(),
            broken);
  EXPECT_EQ(
      with_parts(R"({"filename":"a.wav","bytes":0})", {{"bytes", {1}}}).string("filename").error(),
      broken);
  // A repeated key counts with its last value, there as in the text.
  EXPECT_TRUE(with_parts(R"({"bytes":[1],"filename":"a.wav","bytes":null})", {{"bytes", {1}}})
                  .byte_array("bytes"));
  // Broken text is reported as on the text road, whatever the parts.
  EXPECT_EQ(with_parts(R"({"filename":"a.wav","bytes":null)", {{"bytes", {1}}})
                .byte_array("bytes")
                .error(),
            "invalid args `bytes` for command `write_download_file`: EOF while parsing an object "
            "at line 1 column 33");
}

}  // namespace
}  // namespace vossel
