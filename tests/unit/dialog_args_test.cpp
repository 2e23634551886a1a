/*
 * Checks how the arguments of message, ask, confirm, open and save dialogs are decoded and which
 * text refuses a bad one. The wrappers turn JSON into text, read it with an ArgsReader and pass
 * that to the decoder, so both the reader's and the decoders' rules are exercised. Two tables
 * cover accepted and refused input, and a last test looks at the decoded fields of the open and
 * save dialogs. Messages name a key by its place below `options`, such as `title` or
 * `filters[0].name`.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "registry/dialog_args.h"

namespace vossel {
namespace {

using Labels = std::vector<std::string>;

// The decoders as the registry calls them: the argument object read by the one reader.
template <typename Decode>
auto read_with(const nlohmann::json& args, Decode decode) {
  InvocationArgs text = ArgsText(args.dump());
  // No arguments are declared, and the operations' form gives messages that start with the key
  // instead of a command name.
  ArgsReader reader("dialog", text, {}, ArgTexts::operation);
  return decode(reader);
}

// Takes JSON where the decoder of the same name takes a reader. The qualified name in the body
// selects the decoder declared in vossel itself, not this wrapper.
Result<MessageDialogArgs> decode_message_args(const nlohmann::json& args, MessageForm form) {
  return read_with(args,
                   [&](ArgsReader& reader) { return vossel::decode_message_args(reader, form); });
}

Result<OpenDialogArgs> decode_open_args(const nlohmann::json& args) {
  return read_with(args, [](ArgsReader& reader) { return vossel::decode_open_args(reader); });
}

Result<SaveDialogArgs> decode_save_args(const nlohmann::json& args) {
  return read_with(args, [](ArgsReader& reader) { return vossel::decode_save_args(reader); });
}

// One row of the message table. The fields after `error` have defaults, so a row that expects a
// failure stops there.
struct MessageCase {
  const char* name;
  MessageForm form;
  const char* args;
  // `error` non-empty: the decoding fails with exactly that text; else the decoded fields.
  const char* error;
  const char* message = "";
  // No title and an empty title are different results: std::nullopt when none was given, "" when
  // the caller gave an empty one.
  std::optional<std::string> title = std::nullopt;
  DialogKind kind = DialogKind::info;
  Labels buttons = {};
  // The position in `buttons` of the answer that means yes, counted from 0: with {"No", "Yes"} it
  // is 1. It stays empty for a plain message, whose buttons carry no such meaning.
  std::optional<std::size_t> affirmative = std::nullopt;
};

TEST(DialogArgs, MessageAskAndConfirmDecodeTheirOwnOptionsStrictly) {
  // Each form reads its own label keys and passes over those of the others, even when they hold
  // the wrong type: `okLabel` may be 5 in a message, and `buttons` may be 7 in an ask. Custom
  // labels keep their places, so yesLabel "Delete" and noLabel "Keep" give {"Keep", "Delete"} with
  // 1 as the affirmative. Labels may be alike in confirm but not in a message's `buttons`, where
  // the later twin is named: in Skip, OK, Skip that is buttons[2].
  const MessageCase cases[] = {
      {"a message alone",
       MessageForm::message,
       R"({"message":"Saved"})",
       "",
       "Saved",
       std::nullopt,
       DialogKind::info,
       {"OK"}},
      {"null options are none",
       MessageForm::message,
       R"({"message":"m","options":null})",
       "",
       "m",
       std::nullopt,
       DialogKind::info,
       {"OK"}},
      {"every option",
       MessageForm::message,
       R"({"message":"Replace it?","options":{"title":"Kick.wav","kind":"warning",
           "buttons":["Keep both","Skip","Replace"]}})",
       "",
       "Replace it?",
       "Kick.wav",
       DialogKind::warning,
       {"Keep both", "Skip", "Replace"}},
      {"an empty message and title are shown as given",
       MessageForm::message,
       R"({"message":"","options":{"title":"","kind":"error"}})",
       "",
       "",
       "",
       DialogKind::error,
       {"OK"}},
      {"unknown keys are ignored",
       MessageForm::message,
       R"({"message":"m","extra":1,"options":{"okLabel":5,"icon":"x"}})",
       "",
       "m",
       std::nullopt,
       DialogKind::info,
       {"OK"}},
      {"ask's defaults, No left of Yes",
       MessageForm::ask,
       R"({"message":"Delete?"})",
       "",
       "Delete?",
       std::nullopt,
       DialogKind::info,
       {"No", "Yes"},
       1},
      {"ask's own labels; buttons is not one of its keys",
       MessageForm::ask,
       R"({"message":"m","options":{"yesLabel":"Delete","noLabel":"Keep","buttons":7}})",
       "",
       "m",
       std::nullopt,
       DialogKind::info,
       {"Keep", "Delete"},
       1},
      {"confirm's defaults",
       MessageForm::confirm,
       R"({"message":"Go on?"})",
       "",
       "Go on?",
       std::nullopt,
       DialogKind::info,
       {"Cancel", "OK"},
       1},
      {"confirm's labels may be alike: the answer is by place",
       MessageForm::confirm,
       R"({"message":"m","options":{"okLabel":"Same","cancelLabel":"Same"}})",
       "",
       "m",
       std::nullopt,
       DialogKind::info,
       {"Same", "Same"},
       1},

      {"arguments not an object", MessageForm::message, R"(["m"])",
       "the arguments must be an object"},
      {"no message", MessageForm::message, R"({"options":{}})", "missing required key message"},
      {"a null message", MessageForm::ask, R"({"message":null})", "missing required key message"},
      {"a number for the message", MessageForm::confirm, R"({"message":5})",
       "key message must be a string"},
      {"NUL in the message", MessageForm::message, R"({"message":"a\u0000b"})",
       "key message must not hold NUL"},
      {"options a string", MessageForm::message, R"({"message":"m","options":"Title"})",
       "key options must be an object"},
      {"a number for the title", MessageForm::message, R"({"message":"m","options":{"title":1}})",
       "key title must be a string"},
      {"an unknown kind", MessageForm::message, R"({"message":"m","options":{"kind":"fatal"}})",
       "key kind must be one of info, warning, error"},
      {"a kind in capitals", MessageForm::ask, R"({"message":"m","options":{"kind":"Error"}})",
       "key kind must be one of info, warning, error"},
      {"a kind that is no text", MessageForm::confirm, R"({"message":"m","options":{"kind":2}})",
       "key kind must be one of info, warning, error"},
      {"buttons a string", MessageForm::message, R"({"message":"m","options":{"buttons":"OK"}})",
       "key buttons must be an array of 1 to 3 labels"},
      {"no buttons", MessageForm::message, R"({"message":"m","options":{"buttons":[]}})",
       "key buttons must be an array of 1 to 3 labels"},
      {"four buttons", MessageForm::message,
       R"({"message":"m","options":{"buttons":["a","b","c","d"]}})",
       "key buttons must be an array of 1 to 3 labels"},
      {"a button not a string", MessageForm::message,
       R"({"message":"m","options":{"buttons":["a",2]}})", "key buttons[1] must be a string"},
      {"an empty button", MessageForm::message, R"({"message":"m","options":{"buttons":["a",""]}})",
       "key buttons[1] must not be empty"},
      {"NUL in a button", MessageForm::message,
       R"({"message":"m","options":{"buttons":["a\u0000"]}})", "key buttons[0] must not hold NUL"},
      {"two buttons alike", MessageForm::message,
       R"({"message":"m","options":{"buttons":["Skip","OK","Skip"]}})",
       "key buttons[2] repeats the label \"Skip\""},
      {"an empty yes label", MessageForm::ask, R"({"message":"m","options":{"yesLabel":""}})",
       "key yesLabel must not be empty"},
      {"a number for no", MessageForm::ask, R"({"message":"m","options":{"noLabel":0}})",
       "key noLabel must be a string"},
      {"a boolean for cancel", MessageForm::confirm,
       R"({"message":"m","options":{"cancelLabel":false}})", "key cancelLabel must be a string"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_message_args(nlohmann::json::parse(c.args), c.form);
    // An expected error and decoded fields exclude each other, so a refused row ends here; a
    // failed result has no fields to compare.
    if (*c.error != '\0') {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->message, c.message) << c.name;
    // Compares the optionals themselves, so an empty title that was dropped on the way would not
    // equal the expected "".
    EXPECT_EQ(decoded->title, c.title) << c.name;
    EXPECT_EQ(decoded->kind, c.kind) << c.name;
    EXPECT_EQ(decoded->buttons, c.buttons) << c.name;
    EXPECT_EQ(decoded->affirmative, c.affirmative) << c.name;
  }
}

// The filter and default-path rules, which the open and save dialogs share: each row is decoded
// by both, and `save_error` differs only where a bare file name is concerned.
struct ChooserCase {
  const char* name;
  // The value placed under `options`, not the whole argument object. It may be any JSON, such as
  // null, which counts as no options, or an array, which is refused.
  const char* options;
  const char* error;       // for open; empty when it decodes
  const char* save_error;  // for save; empty when it decodes
};

TEST(DialogArgs, FiltersAndDefaultPathsDecodeStrictlyForOpenAndSave) {
  // The two dialogs part ways on a bare name: `kick.wav` is enough for save, while open requires
  // an absolute path. A name with a directory in front, like `Music/kick.wav`, is refused by both,
  // and so is `..`, although it holds no slash. Positions in messages count from 0 and name the
  // faulty entry, so `.mp3` after a good `wav` is extensions[1], and `w*` in the second filter is
  // filters[1].extensions[0].
  const ChooserCase cases[] = {
      {"no options", "null", "", ""},
      {"an absolute default path", R"({"defaultPath":"/home/me/Music/kick.wav"})", "", ""},
      {"a bare file name", R"({"defaultPath":"kick.wav"})",
       "key defaultPath must be an absolute path", ""},
      {"a relative path", R"({"defaultPath":"Music/kick.wav"})",
       "key defaultPath must be an absolute path",
       "key defaultPath must be an absolute path or a file name"},
      {"a name that climbs", R"({"defaultPath":".."})", "key defaultPath must be an absolute path",
       "key defaultPath must be an absolute path or a file name"},
      {"an empty default path", R"({"defaultPath":""})", "key defaultPath must not be empty",
       "key defaultPath must not be empty"},
      {"NUL in the default path", R"({"defaultPath":"/tmp/a\u0000b"})",
       "key defaultPath must not hold NUL", "key defaultPath must not hold NUL"},
      {"a number for the default path", R"({"defaultPath":3})", "key defaultPath must be a string",
       "key defaultPath must be a string"},
      {"filters not an array", R"({"filters":{"name":"Audio"}})", "key filters must be an array",
       "key filters must be an array"},
      {"a filter not an object", R"({"filters":["wav"]})", "key filters[0] must be an object",
       "key filters[0] must be an object"},
      {"a filter without a name", R"({"filters":[{"extensions":["wav"]}]})",
       "missing required key filters[0].name", "missing required key filters[0].name"},
      {"a filter with a null name", R"({"filters":[{"name":null,"extensions":["wav"]}]})",
       "missing required key filters[0].name", "missing required key filters[0].name"},
      {"a filter with an empty name", R"({"filters":[{"name":"","extensions":["wav"]}]})",
       "key filters[0].name must not be empty", "key filters[0].name must not be empty"},
      {"a filter without endings", R"({"filters":[{"name":"Audio"}]})",
       "missing required key filters[0].extensions", "missing required key filters[0].extensions"},
      {"a filter with no endings", R"({"filters":[{"name":"Audio","extensions":[]}]})",
       "key filters[0].extensions must be an array of 1 or more endings",
       "key filters[0].extensions must be an array of 1 or more endings"},
      {"endings not an array", R"({"filters":[{"name":"A","extensions":"wav"}]})",
       "key filters[0].extensions must be an array of 1 or more endings",
       "key filters[0].extensions must be an array of 1 or more endings"},
      {"NUL in an ending", R"({"filters":[{"name":"A","extensions":["w\u0000"]}]})",
       "key filters[0].extensions[0] must not hold NUL",
       "key filters[0].extensions[0] must not hold NUL"},
      {"an ending with its dot", R"({"filters":[{"name":"A","extensions":["wav",".mp3"]}]})",
       "key filters[0].extensions[1] must be an ending without its dot, like \"wav\"",
       "key filters[0].extensions[1] must be an ending without its dot, like \"wav\""},
      {"a wildcard inside an ending",
       R"({"filters":[{"name":"A","extensions":["wav"]},{"name":"B","extensions":["w*"]}]})",
       "key filters[1].extensions[0] must not hold / \\ * ? [ ] or control characters (\"*\" "
       "alone means every file)",
       "key filters[1].extensions[0] must not hold / \\ * ? [ ] or control characters (\"*\" "
       "alone means every file)"},
      {"a path in an ending", R"({"filters":[{"name":"A","extensions":["a/b"]}]})",
       "key filters[0].extensions[0] must not hold / \\ * ? [ ] or control characters (\"*\" "
       "alone means every file)",
       "key filters[0].extensions[0] must not hold / \\ * ? [ ] or control characters (\"*\" "
       "alone means every file)"},
      {"a number as an ending", R"({"filters":[{"name":"A","extensions":[1]}]})",
       "key filters[0].extensions[0] must be a string",
       "key filters[0].extensions[0] must be a string"},
      {"options an array", R"(["/tmp"])", "key options must be an object",
       "key options must be an object"},
  };
  for (const auto& c : cases) {
    // A pair whose first part is a string becomes a member, so the braces build an object: for the
    // row "null" the arguments are {"options":null}.
    const auto args = nlohmann::json{{"options", nlohmann::json::parse(c.options)}};
    const auto open = decode_open_args(args);
    // Success is mapped to an empty text, which is what the rows hold for input that decodes. One
    // comparison thus catches a wrong message, an unexpected failure and an unexpected success.
    EXPECT_EQ(open ? "" : open.error(), c.error) << "open: " << c.name;
    const auto save = decode_save_args(args);
    EXPECT_EQ(save ? "" : save.error(), c.save_error) << "save: " << c.name;
  }
}

TEST(DialogArgs, OpenAndSaveKeepWhatTheyWereGiven) {
  // An explicit false for `directory` must give files, as distinct from the folders below. The
  // endings mix cases and include a lone `*`, the one place where a wildcard is accepted.
  const auto open = decode_open_args(nlohmann::json::parse(R"({"options":{
      "title":"Add samples","directory":false,"multiple":true,"defaultPath":"/srv/samples",
      "filters":[{"name":"Audio","extensions":["wav","FLAC"]},{"name":"All","extensions":["*"]}]}})"));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->title, "Add samples");
  EXPECT_EQ(open->target, OpenTarget::files);
  EXPECT_EQ(open->selection, Selection::many);
  EXPECT_EQ(open->default_path, "/srv/samples");
  // The size is asserted first because the lines below index into the list.
  ASSERT_EQ(open->filters.size(), 2u);
  EXPECT_EQ(open->filters[0].name, "Audio");
  // The endings keep their order and their case: FLAC is not folded to lower case.
  EXPECT_EQ(open->filters[0].extensions, (Labels{"wav", "FLAC"}));
  EXPECT_EQ(open->filters[1].extensions, (Labels{"*"}));

  // With `directory` alone given, the rest must fall back to its defaults: a single selection, no
  // title and no filters.
  const auto folders = decode_open_args(nlohmann::json::parse(R"({"options":{"directory":true}})"));
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(folders->target, OpenTarget::folders);
  EXPECT_EQ(folders->selection, Selection::one);
  EXPECT_EQ(folders->title, std::nullopt);
  EXPECT_TRUE(folders->filters.empty());

  // A text such as "yes" is not taken as true; both flags accept real booleans and refuse this
  // with the flag's own name in the message.
  for (const char* flag : {"directory", "multiple"}) {
    const auto refused =
        decode_open_args(nlohmann::json{{"options", nlohmann::json{{flag, "yes"}}}});
    ASSERT_FALSE(refused) << flag;
    EXPECT_EQ(refused.error(), std::string("key ") + flag + " must be a boolean");
  }

  // `multiple` belongs to the open dialog, and here it must not make the decoding fail. The
  // default path is a bare name with a blank in it, and it must come back unchanged, not joined to
  // a directory.
  const auto save = decode_save_args(nlohmann::json::parse(
      R"({"options":{"defaultPath":"Kick 01.wav","multiple":true,
          "filters":[{"name":"WAV","extensions":["wav"]}]}})"));
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(save->default_path, "Kick 01.wav");
  ASSERT_EQ(save->filters.size(), 1u);
  EXPECT_EQ(save->filters[0].name, "WAV");
}

}  // namespace
}  // namespace vossel
