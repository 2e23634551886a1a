/*
 * Checks how the JSON arguments of an emitted event are decoded into target, event name and
 * payload, and which message a malformed request gets. A table feeds argument texts through the
 * JSON parser into the decoder and compares either the decoded fields or the error. A second test
 * goes through the stricter argument parser instead, to try payloads at the allowed nesting depth
 * and far beyond it.
 */
#include <gtest/gtest.h>

#include "base/json_scan.h"
#include "lib/event_args.h"

namespace vossel {
namespace {

struct EmitCase {
  const char* name;
  // Decides whether a target is required: for one window it must be a non-empty string, while for
  // every window a given one is ignored and the decoded target is empty.
  EmitReach reach;
  const char* args;
  // Either the decoded fields or the message; `message` empty means the decoding succeeds.
  const char* target;
  const char* event;
  // JSON text, parsed before the comparison, so spacing and key order don't matter. An absent
  // payload is expected as "null".
  const char* payload;
  const char* message;
};

TEST(EmitArgs, DecodesExactlyTheDocumentedShapes) {
  // These strings must outlive the table, which keeps only pointers into them. The message for the
  // longer one puts the limit at 256 bytes, so 256 are accepted and 257 refused.
  const std::string long_name(kMaxEventName, 'e');
  const std::string too_long_name(kMaxEventName + 1, 'e');
  // The raw literals supply the quotes around the name: the first piece ends with the opening
  // quote and the last begins with the closing one.
  const std::string long_args = R"({"event":")" + long_name + R"("})";
  const std::string too_long_args = R"({"event":")" + too_long_name + R"("})";
  // The escapes for newline and NUL stand in raw literals, so the JSON parser resolves them and
  // the decoder meets the real control characters. The reserved prefixes count only at the start
  // of a name: "window:resized" is refused, "my-window:x" is not.
  const EmitCase cases[] = {
      {"event and object payload", EmitReach::every_window,
       R"({"event":"library:changed","payload":{"id":7}})", "", "library:changed", R"({"id":7})",
       ""},
      {"absent payload is null", EmitReach::every_window, R"({"event":"ping"})", "", "ping", "null",
       ""},
      {"payload of any type", EmitReach::every_window, R"({"event":"ping","payload":[1,"a",true]})",
       "", "ping", R"([1,"a",true])", ""},
      {"unknown keys are ignored", EmitReach::every_window, R"({"event":"ping","extra":1})", "",
       "ping", "null", ""},
      {"a target is ignored by emit", EmitReach::every_window, R"({"event":"p","target":"x"})", "",
       "p", "null", ""},
      {"emit_to with a target", EmitReach::one_window,
       R"({"target":"main","event":"ping","payload":1})", "main", "ping", "1", ""},
      {"name at the longest", EmitReach::every_window, long_args.c_str(), "", long_name.c_str(),
       "null", ""},
      {"arguments not an object", EmitReach::every_window, R"(["ping"])", "", "", "",
       "the arguments must be an object"},
      {"missing event", EmitReach::every_window, R"({"payload":1})", "", "", "",
       "missing required key event"},
      {"event a number", EmitReach::every_window, R"({"event":5})", "", "", "",
       "key event must be a string"},
      {"event null", EmitReach::every_window, R"({"event":null})", "", "", "",
       "key event must be a string"},
      {"empty event", EmitReach::every_window, R"({"event":""})", "", "", "",
       "key event must not be empty"},
      {"newline in the event", EmitReach::every_window, R"({"event":"a\nb"})", "", "", "",
       "key event must not hold control characters"},
      {"NUL in the event", EmitReach::every_window, R"({"event":"a\u0000b"})", "", "", "",
       "key event must not hold control characters"},
      {"name one byte too long", EmitReach::every_window, too_long_args.c_str(), "", "", "",
       "key event must be at most 256 bytes"},
      {"the window's own prefix", EmitReach::every_window, R"({"event":"window:resized"})", "", "",
       "", "event names starting with window: are the shell's"},
      {"the stream's own prefix", EmitReach::one_window, R"({"event":"stream:ready","target":"m"})",
       "", "", "", "event names starting with stream: are the shell's"},
      {"the stores' own prefix", EmitReach::every_window, R"({"event":"store:changed"})", "", "",
       "", "event names starting with store: are the shell's"},
      {"the app's own prefix", EmitReach::one_window, R"({"event":"app:hand-over","target":"m"})",
       "", "", "", "event names starting with app: are the shell's"},
      {"a prefix only further in is fine", EmitReach::every_window, R"({"event":"my-window:x"})",
       "", "my-window:x", "null", ""},
      {"emit_to without target", EmitReach::one_window, R"({"event":"ping"})", "", "", "",
       "missing required key target"},
      {"emit_to with an empty target", EmitReach::one_window, R"({"event":"p","target":""})", "",
       "", "", "key target must not be empty"},
      {"emit_to with a number target", EmitReach::one_window, R"({"event":"p","target":1})", "", "",
       "", "key target must be a string"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_emit_args(nlohmann::json::parse(c.args), c.reach);
    // A failing case must skip the comparisons below, because its payload is the empty text, which
    // is not valid JSON and would make the parser throw.
    if (*c.message != '\0') {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), c.message) << c.name;
      continue;
    }
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->target, c.target) << c.name;
    EXPECT_EQ(decoded->event, c.event) << c.name;
    EXPECT_EQ(decoded->payload, nlohmann::json::parse(c.payload)) << c.name;
  }
}

// The payload at the deepest nesting a page may send is copied, compared and written as the
// event's line (which the sanitizer build runs to show that no recursion there nears the end
// of a stack); a deeper one never reaches the decoder.
TEST(EmitArgs, PayloadAtTheNestingLimitIsDecodedAndWrittenAndDeeperOnesAreRefused) {
  // The arguments object around the payload takes up one level itself, which leaves one less for
  // the payload.
  const std::size_t levels = json_scan::kMaxNesting - 1;
  std::string nested_payload;
  // Adds levels - 1 opening objects; the "{}" that follows is the innermost level. With three
  // levels the text would be {"a":{"a":{}}}.
  for (std::size_t i = 1; i < levels; ++i) nested_payload += R"({"a":)";
  nested_payload += "{}" + std::string(levels - 1, '}');
  const auto args =
      json_scan::parse_arguments(R"({"event":"deep","payload":)" + nested_payload + "}");
  ASSERT_TRUE(args) << args.error();
  const auto decoded = decode_emit_args(*args, EmitReach::every_window);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->payload, (*args)["payload"]);
  // The text was built without spaces, so it must match the compact output character for
  // character.
  EXPECT_EQ(decoded->payload.dump(), nested_payload);

  // A million nested arrays are refused while the text is being parsed, with a message that names
  // the key they stand under. The decoder is not called at all.
  const std::string million = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const auto refused = json_scan::parse_arguments(R"({"event":"deep","payload":)" + million + "}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "key payload must not nest arrays and objects more than 511 deep");
}

}  // namespace
}  // namespace vossel
