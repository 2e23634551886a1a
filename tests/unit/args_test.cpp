/*
 * Checks how the arguments of a call are read, from raw byte arrays up to values nested in
 * objects. The local decode helper runs the byte array decoder alone, while the later tests build
 * InvocationArgs, hand them to an ArgsReader and ask it for keys. A reader refers to its arguments
 * rather than owning them, so the tests keep those in a deque or a local that lives longer than
 * the reader. Most expectations compare whole error texts, so a change of wording, path or column
 * number in the reader shows up here.
 */
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <optional>
#include <random>

#include "base/byte_array.h"
#include "registry/args.h"

namespace vossel {
namespace {

// Runs the decoder from position 0 and copies the bytes into a vector, so that results compare
// with ==. The decoder moves `at` along the text; ending anywhere but at the end is turned into a
// failure, so text left over after the array cannot pass as success.
Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  std::size_t at = 0;
  auto buffer = decode_byte_array(text, at);
  if (!buffer) return buffer.failure();
  // This wording matches no message in the refusal table, so a decoder that stops before the end
  // fails there as well as in the tests that expect bytes.
  if (at != text.size()) return fail("stopped early at " + std::to_string(at));
  return std::vector<std::uint8_t>(buffer->bytes().begin(), buffer->bytes().end());
}

TEST(ByteArray, DecodesEveryValueInCompactAndSpacedForms) {
  // The 256 values cover numbers of one, two and three digits in a single array. The last one,
  // 255, brings the closing bracket in place of a comma, because a trailing comma is refused.
  std::vector<std::uint8_t> all(256);
  std::string compact = "[";
  for (int v = 0; v < 256; ++v) {
    all[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    compact += std::to_string(v) + (v == 255 ? "]" : ",");
  }
  auto decoded = decode(compact);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, all);

  // These rows cover what the compact text leaves out: empty arrays, blanks and a newline around
  // numbers and commas, and a signed zero. `-0` reads as byte 0, while `-1` is refused further
  // down, so the sign alone is not the fault.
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
    // The assertion must come before the dereference below, since a failed result holds no bytes.
    // It ends the whole test, so rows after the first refused one are not tried.
    ASSERT_TRUE(result) << c.text << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.text;
  }
}

TEST(ByteArray, RandomLongArraysRoundTrip) {
  // A fixed seed makes the generator give the same bytes on each run, so a failure can be
  // repeated.
  std::mt19937 random(42);
  // The lengths lie on both sides of four elements and reach just past 4096 (4099 = 4096 + 3), so
  // that both short arrays and long ones with an uneven rest are read.
  for (const std::size_t size : {1u, 3u, 4u, 5u, 1000u, 4099u}) {
    std::vector<std::uint8_t> bytes(size);
    std::string text = "[";
    for (std::size_t i = 0; i < size; ++i) {
      // The cast keeps the low eight bits of the draw, so 300 would become 44. The text is then
      // written from the stored byte, not from the draw, which keeps the text and the expected
      // bytes in step.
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
  // The rows fall into three groups. A whole number outside 0 to 255 is an invalid value, another
  // JSON type is an invalid type, and malformed text is reported with its line and column. Columns
  // count from 1 and point at the offending character: in `[1,,2]` the second comma is column 4.
  // Text that ends too soon is reported one past its last character, so the four characters of
  // `[1,2` give column 5. Fractions and exponents are refused by their spelling, even `1e2`, whose
  // value is whole.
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
    // The whole message is compared, so the number must be quoted as it was spelled: `120.0` must
    // not come back as `120`.
    EXPECT_EQ(result.error(), c.message) << c.text;
  }
}

TEST(ArgsReader, ReadsKeysAndExplainsEveryFailureInTheBridgeForm) {
  constexpr DeclaredArg declared[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};
  // The reader looks into the invocation's text, which must outlive it.
  std::deque<InvocationArgs> texts;
  // A deque leaves its existing elements in place when one is added at the end. The readers made
  // earlier therefore stay valid while later calls add more texts; a vector could move them as it
  // grows.
  const auto reader = [&](std::string text) {
    texts.emplace_back(ArgsText(std::move(text)));
    return ArgsReader("write_download_file", texts.back(), declared);
  };

  auto good = reader(R"({"filename":"a\u00e9.wav","bytes":[1,2,3],"extra":{"x":[1]}})");
  ASSERT_TRUE(good.command_text("filename")) << good.command_text("filename").error();
  EXPECT_EQ(*good.command_text("filename"), "a\xC3\xA9.wav");
  auto bytes = good.byte_array("bytes");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 3u);

  // The bytes may come first, and a repeated key counts with its last value.
  auto reordered = reader(R"({"bytes":[9],"filename":"x.wav","filename":"y.wav"})");
  EXPECT_EQ(*reordered.command_text("filename"), "y.wav");
  EXPECT_EQ(reordered.byte_array("bytes")->size(), 1u);

  // In the commands' form a message opens with the key that was asked for. Faults of the text as a
  // whole, such as an array at the top or trailing characters, are therefore also reported under
  // `filename` here.
  const std::string prefix = "invalid args `filename` for command `write_download_file`: ";
  EXPECT_EQ(reader("{}").command_text("filename").error(),
            prefix + "command write_download_file missing required key filename");
  EXPECT_EQ(reader(R"({"filename":5})").command_text("filename").error(),
            prefix + "invalid type: integer `5`, expected a string");
  // The file name is good in this text, and the failure belongs to `bytes` because that is the key
  // being read.
  EXPECT_EQ(reader(R"({"filename":"a.wav","bytes":[1,300]})").byte_array("bytes").error(),
            "invalid args `bytes` for command `write_download_file`: invalid value: integer "
            "`300`, expected u8");
  // A broken byte array does not hide the other argument.
  EXPECT_TRUE(reader(R"({"bytes":[1,"x"],"filename":"a.wav"})").command_text("filename"));
  EXPECT_EQ(reader("[1]").command_text("filename").error(),
            prefix + "invalid type: sequence, expected a map");
  // The object fills columns 1 to 20 and a blank is column 21, so the stray x is column 22. In the
  // next text the comma is column 20, and the fault is placed on the brace after it, column 21.
  EXPECT_EQ(reader(R"({"filename":"a.wav"} x)").command_text("filename").error(),
            prefix + "trailing characters at line 1 column 22");
  EXPECT_EQ(reader(R"({"filename":"a.wav",})").command_text("filename").error(),
            prefix + "trailing comma at line 1 column 21");
  // A number beyond a double's range is a range fault, not a text fault; a text that is not
  // UTF-8 is.
  EXPECT_EQ(reader(R"({"filename":1e999})").command_text("filename").error(),
            prefix + "number out of range at line 1 column 13");
  // This is an ordinary string, not a raw one, so that \xFF becomes a single byte, which cannot
  // occur in UTF-8. The message carries no position, unlike the other text faults.
  EXPECT_EQ(reader("{\"filename\":\"a\xFF.wav\"}").command_text("filename").error(),
            prefix + "invalid unicode in string");

  // Here the whole payload is bytes and there are no keys to look up, so asking for a key must
  // fail with a message about the kind of payload instead of a missing key.
  InvocationArgs body = BinaryBody{{1, 2, 3}};
  ArgsReader binary("write_download_file", body, declared);
  EXPECT_EQ(binary.command_text("filename").error(),
            prefix +
                "command write_download_file expected a value for key filename but the IPC "
                "call used a bytes payload");
}

// Byte arrays that travelled as binary stand for the JSON array of their bytes: every argument
// reads exactly as it reads from the text road, messages included.
TEST(ArgsReader, ReadsBinaryByteArraysAsTheJsonArrayOfTheirBytes) {
  constexpr DeclaredArg declared[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};
  std::deque<InvocationArgs> held;
  // Builds arguments whose byte arrays travel beside the text, each under its key. The text is
  // expected to hold null at those keys, but the helper does not check it, so that the tests below
  // can also build mismatched pairs.
  const auto with_parts =
      [&](std::string text, std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parts) {
        ArgsText args(std::move(text));
        for (auto& [key, bytes] : parts) {
          // The buffer starts with unspecified contents, so it must be filled completely before it
          // is read. It is made exactly as long as the source, and the copy below writes all of
          // it; for an empty array there is nothing to write.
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
  // Copies the bytes out and leaves the result as it was, which lets the loop below read
  // `from_binary` twice.
  const auto bytes_of = [](Result<ByteBuffer>& read) {
    return std::vector<std::uint8_t>(read->bytes().begin(), read->bytes().end());
  };

  // The empty array matters because its placeholder in the text is null: it must come back as zero
  // bytes, not as a missing argument.
  const std::vector<std::vector<std::uint8_t>> arrays = {
      {}, {0}, std::vector<std::uint8_t>(1000, 255), {82, 73, 70, 70, 0, 128, 7}};
  for (const auto& array : arrays) {
    auto binary = with_parts(R"({"filename":"a.wav","bytes":null})", {{"bytes", array}});
    std::string text = R"({"filename":"a.wav","bytes":)";
    // Appends the array to the text begun above, and the brace added below closes the object. For
    // the array holding 0 the text becomes {"filename":"a.wav","bytes":[0]}.
    append_json_byte_array(text, array);
    auto json = as_text(text + "}");
    auto from_binary = binary.byte_array("bytes");
    auto from_json = json.byte_array("bytes");
    ASSERT_TRUE(from_binary) << from_binary.error();
    ASSERT_TRUE(from_json) << from_json.error();
    EXPECT_EQ(bytes_of(from_binary), array);
    EXPECT_EQ(bytes_of(from_binary), bytes_of(from_json));
    EXPECT_EQ(*binary.command_text("filename"), "a.wav");
  }

  // A byte array given to a key that takes a string fails as the same array in the text does.
  auto misplaced = with_parts(R"({"filename":null,"bytes":[1]})", {{"filename", {1, 2}}});
  EXPECT_EQ(misplaced.command_text("filename").error(),
            as_text(R"({"filename":[1,2],"bytes":[1]})").command_text("filename").error());
  // The comparison above would still hold if both roads changed their message together, so the
  // text itself is pinned as well.
  EXPECT_EQ(misplaced.command_text("filename").error(),
            "invalid args `filename` for command `write_download_file`: invalid type: sequence, "
            "expected a string");

  // The text must hold null where each byte array goes; anything else is a broken transport.
  const std::string broken =
      "invalid args `filename` for command `write_download_file`: the arguments must hold null "
      "where the byte array bytes goes";
  // The three texts lack the key, hold an array there, or hold 0. Each is asked for `filename`,
  // which is itself good, and still fails: a mismatch between text and parts spoils the whole
  // call, unlike a bad element inside one byte array.
  EXPECT_EQ(
      with_parts(R"({"filename":"a.wav"})", {{"bytes", {1}}}).command_text("filename").error(),
      broken);
  EXPECT_EQ(with_parts(R"({"filename":"a.wav","bytes":[1]})", {{"bytes", {1}}})
                .command_text("filename")
                .error(),
            broken);
  EXPECT_EQ(with_parts(R"({"filename":"a.wav","bytes":0})", {{"bytes", {1}}})
                .command_text("filename")
                .error(),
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

// Whole numbers are told from fractions by the JSON text, and bounds hold at both ends of the
// 64-bit range, where the parser keeps large values unsigned.
TEST(ArgsReader, ReadsWholeNumbersExactlyWithinTheirBounds) {
  constexpr auto kLeast = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
  // A rule holds the least and greatest value, both included, and the words that complete "key n
  // must be" in the message.
  const WholeNumber small{0, 10, "a whole number from 0 to 10"};
  // With this rule false reads as if no value was given, the same outcome as null. It does not
  // open the key to booleans in general: true is still refused.
  const WholeNumber off{0, 10, "false or a whole number from 0 to 10", FalseMeans::not_given};
  const WholeNumber any{kLeast, kMost, "a whole number"};
  const WholeNumber positive{1, kMost, "a positive whole number"};
  const struct {
    const char* value;
    const WholeNumber& rule;
    // Empty: the number reads as `expected`; else the whole message.
    const char* error;
    // Empty with an empty `error` means the read succeeds without a value, as for null. In the
    // rows that expect an error this field is not looked at.
    std::optional<std::int64_t> expected = std::nullopt;
  } cases[] = {
      {"0", small, "", 0},
      {"10", small, "", 10},
      {"-0", small, "", 0},
      {"null", small, "", std::nullopt},
      {"false", off, "", std::nullopt},
      {"9223372036854775807", any, "", kMost},
      {"-9223372036854775808", any, "", kLeast},
      {"11", small, "key n must be a whole number from 0 to 10"},
      {"-1", small, "key n must be a whole number from 0 to 10"},
      {"1.0", small, "key n must be a whole number from 0 to 10"},
      {"1e1", small, "key n must be a whole number from 0 to 10"},
      {"\"5\"", small, "key n must be a whole number from 0 to 10"},
      {"false", small, "key n must be a whole number from 0 to 10"},
      {"true", off, "key n must be false or a whole number from 0 to 10"},
      {"0", positive, "key n must be a positive whole number"},
      {"9223372036854775808", any, "key n must be a whole number"},
      {"18446744073709551615", positive, "key n must be a positive whole number"},
  };
  for (const auto& c : cases) {
    // The value goes into the text as spelled, so `1.0` and `1e1` reach the reader as fractions
    // would. The unsigned rows matter most: 9223372036854775808 is one above kMost, and a plain
    // cast to a signed number would turn it into kLeast, which `any` accepts.
    InvocationArgs args = ArgsText(std::string(R"({"n":)") + c.value + "}");
    ArgsReader reader("test.number", args, {}, ArgTexts::operation);
    const auto read = reader.optional_whole_number("n", c.rule);
    if (*c.error != '\0') {
      ASSERT_FALSE(read) << c.value;
      EXPECT_EQ(read.error(), c.error) << c.value;
      continue;
    }
    ASSERT_TRUE(read) << c.value << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.value;
  }
}

// Values inside the arguments are named by their path in the operations' form, and by the
// argument that holds them in the commands' form, whose reasons say what was found.
TEST(ArgsReader, NamesValuesInsideTheArgumentsByTheirPath) {
  const char* text = R"({"entry":{"tags":["a",5],"inner":{"name":null}},"flag":"x"})";
  std::deque<InvocationArgs> held;
  const auto reader = [&](ArgTexts texts) {
    held.emplace_back(ArgsText(text));
    return ArgsReader("register_thing", held.back(), {}, texts);
  };
  // Gives back either the value or the first error as text, so one comparison covers both.
  // Positions count from 0, so text(1) asks for the 5 in `tags`. The double dereference first
  // opens the result and then the optional object within it.
  const auto read_tag = [](ArgsReader& args) -> std::string {
    auto entry = args.optional_object("entry");
    if (!entry) return entry.error();
    auto tags = (**entry).list("tags");
    if (!tags) return tags.error();
    auto tag = tags->text(1);
    return tag ? *tag : tag.error();
  };
  // Both objects are present in `text`, which the dereferences here rely on. The name is null, and
  // a required key holding null counts as missing.
  const auto read_name = [](ArgsReader& args) -> std::string {
    auto entry = args.optional_object("entry");
    auto inner = (**entry).optional_object("inner");
    auto name = (**inner).text("name");
    return name ? *name : name.error();
  };
  auto operation = reader(ArgTexts::operation);
  EXPECT_EQ(read_tag(operation), "key entry.tags[1] must be a string");
  EXPECT_EQ(read_name(operation), "missing required key entry.inner.name");
  // The same two faults in the commands' form: the prefix names `entry`, the outermost argument.
  // The wrong type is described by what was found, without its path, while the missing key still
  // gives the full path.
  auto command = reader(ArgTexts::command);
  EXPECT_EQ(read_tag(command),
            "invalid args `entry` for command `register_thing`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(read_name(command),
            "invalid args `entry` for command `register_thing`: command register_thing missing "
            "required key entry.inner.name");
  // The argument object read whole: its members are named by their own names.
  auto whole = reader(ArgTexts::operation);
  auto members = whole.members();
  ASSERT_TRUE(members) << members.error();
  EXPECT_EQ(members->optional_flag("flag").error(), "key flag must be a boolean");
  auto options = members->options("entry");
  ASSERT_TRUE(options) << options.error();
  // The braces give the least count, the greatest count and the noun for the message. Two tags
  // exceed the limit of one. The key is called `tags` and not `entry.tags`, because objects
  // reached through options() start their names afresh.
  EXPECT_EQ(options->list("tags", {1, 1, "tags"}).error(),
            "key tags must be an array of 1 to 1 tags");
  EXPECT_EQ(members->options("flag").error(), "key flag must be an object");
  EXPECT_TRUE(members->options("absent")) << "absent options are no options";
}

}  // namespace
}  // namespace vossel
