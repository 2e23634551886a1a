#include "tools/page_api_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vossel::page_api {
namespace {

constexpr Operation row(std::string_view name, ReplyKind reply = ReplyKind::value,
                        Callers callers = Callers::permitted_pages) {
  return Operation{name,    callers, Runs::main_thread, {}, ArgTexts::operation, reply,
                   nullptr, nullptr};
}

constexpr PageParam param(std::string_view name, std::string_view type,
                          Given given = Given::required) {
  return {name, type, given};
}

const std::vector<PageValueSet> kSets = {{"Directory", {"appData", "music"}},
                                         {"Quote", {"it's", "\"x\""}}};
constexpr std::string_view kPrefixes[] = {"https://", "tel:"};

Api api_of(std::span<const Operation> rows) {
  return Api{rows, {}, kSets, kPrefixes};
}

std::string script_of(std::span<const Operation> rows) {
  auto script = forwarding_script(api_of(rows));
  EXPECT_TRUE(script) << script.error();
  return script ? *script : std::string();
}

TEST(PageApiTest, ForwardedMethodsSendTheirParametersAsTheyAreUnderTheirKeys) {
  const struct {
    const char* name;
    Operation row;
    const char* line;
  } cases[] = {
      {"no parameters", row("window.close").forwarded_by("window.close", {}, "null"),
       "close: () => operation('window', 'close', {}),"},
      {"a parameter under another key, and an optional one",
       row("window.set_thing")
           .forwarded_by(
               "window.setThing",
               {param("on", "boolean").as("value"), param("why", "string", Given::optional)},
               "null"),
       "setThing: (on, why) => operation('window', 'set_thing', { value: on, why }),"},
      {"the remaining parameters as one array",
       row("path.join")
           .forwarded_by("path.join", {param("paths", "string[]", Given::rest)}, "string"),
       "join: (...paths) => operation('path', 'join', { paths }),"},
      {"the argument object itself",
       row("updater.check")
           .forwarded_by("updater.check", {param("options", "Options", Given::whole)}, "null"),
       "check: (options) => operation('updater', 'check', options),"},
      {"a method for each value",
       row("path.resolve_directory")
           .forwarded_by("path.*Dir", {param("", "Directory", Given::each_value).as("directory")},
                         "string"),
       "musicDir: () => operation('path', 'resolve_directory', { directory: 'music' }),"},
  };
  for (const auto& c : cases) {
    const Operation rows[] = {c.row};
    EXPECT_NE(script_of(rows).find(c.line), std::string::npos) << c.name << ":\n"
                                                               << script_of(rows);
  }
  // Nothing of the page's values is turned into another type on the way.
  const Operation all[] = {cases[0].row, cases[1].row, cases[2].row, cases[3].row, cases[4].row};
  for (const char* coercion : {"String(", "Number(", "Boolean(", "!!"}) {
    EXPECT_EQ(script_of(all).find(coercion), std::string::npos) << coercion;
  }
}

TEST(PageApiTest, TheScriptTakesTheShellsRulesFromTheRows) {
  const Operation rows[] = {
      row("get_thing").invoked_as("NoArgs", "string"),
      row("send_file", ReplyKind::bytes).invoked_as("{ bytes: ByteArray }", "string"),
      row("store.load").written_by_hand("store.load", {param("name", "string")}, "Store"),
      row("menu.*", ReplyKind::value, Callers::nobody),
  };
  const std::string script = script_of(rows);
  EXPECT_NE(script.find("const bulky = new Set(['send_file']);"), std::string::npos) << script;
  EXPECT_NE(script.find("const notOfferedFacilities = ['menu'];"), std::string::npos);
  EXPECT_NE(script.find("const openableUrlPrefixes = ['https://', 'tel:'];"), std::string::npos);
  // A facility whose methods are all written by hand has nothing forwarded.
  EXPECT_EQ(script.find("store: {"), std::string::npos) << script;
}

TEST(PageApiTest, RowsDeclaredWronglyFailNamingTheRow) {
  const struct {
    const char* name;
    Operation row;
    const char* reason;
  } cases[] = {
      {"an operation without a page method", row("window.fly"), "has no page method"},
      {"a command without its types", row("get_thing"), "is a command"},
      {"a command with a page method",
       row("get_thing").invoked_as("NoArgs", "string").forwarded_by("x.y", {}, "null"),
       "is a command"},
      {"bytes in the reply of a command that carries none",
       row("get_thing").invoked_as("NoArgs", "Payload<Bytes>"), "does not carry bytes"},
      {"a forwarded method on another facility",
       row("window.fly").forwarded_by("app.fly", {}, "null"), "not on its own facility"},
      {"a method without a holder", row("window.fly").forwarded_by("fly", {}, "null"),
       "without a holder"},
      {"a method without a reply type", row("window.fly").forwarded_by("window.fly", {}, ""),
       "without a reply type"},
      {"a name that is no identifier", row("window.fly").forwarded_by("window.fly-up", {}, "null"),
       "no identifier"},
      {"a required parameter after an optional one",
       row("window.fly")
           .forwarded_by("window.fly",
                         {param("a", "string", Given::optional), param("b", "string")}, "null"),
       "required parameter after an optional one"},
      {"a rest parameter before another",
       row("window.fly")
           .forwarded_by(
               "window.fly",
               {param("a", "string[]", Given::rest), param("b", "string", Given::optional)},
               "null"),
       "rest parameter before others"},
      {"the whole argument object beside a parameter",
       row("window.fly")
           .forwarded_by("window.fly", {param("a", "A", Given::whole), param("b", "string")},
                         "null"),
       "whole argument object beside"},
      {"two parameters under one key",
       row("window.fly")
           .forwarded_by("window.fly", {param("a", "string"), param("b", "string").as("a")},
                         "null"),
       "argument key \"a\""},
      {"a parameter without a type",
       row("window.fly").forwarded_by("window.fly", {param("a", "")}, "null"), "without a type"},
      {"a method for each value of an unknown set",
       row("path.dir")
           .forwarded_by("path.*Dir", {param("", "Folder", Given::each_value).as("d")}, "string"),
       "known set of values"},
      {"a method for each value of a set that makes no names",
       row("path.dir")
           .forwarded_by("path.*Dir", {param("", "Quote", Given::each_value).as("d")}, "string"),
       "makes no identifier"},
      {"a \"*\" in the name without a parameter for each value",
       row("path.dir").forwarded_by("path.*Dir", {}, "string"), "no parameter for each value"},
      {"a facility not offered with a page method",
       row("menu.*", ReplyKind::value, Callers::nobody).forwarded_by("menu.open", {}, "null"),
       "not offered"},
  };
  for (const auto& c : cases) {
    const Operation rows[] = {c.row};
    auto listed = listing(api_of(rows));
    ASSERT_FALSE(listed) << c.name;
    EXPECT_NE(listed.error().find("the registry's row " + std::string(c.row.name) + " "),
              std::string::npos)
        << c.name << ": " << listed.error();
    EXPECT_NE(listed.error().find(c.reason), std::string::npos) << c.name << ": " << listed.error();
  }
  // One method declared by two rows.
  const Operation twice[] = {row("window.fly").forwarded_by("window.fly", {}, "null"),
                             row("window.soar").written_by_hand("window.fly", {}, "null")};
  auto listed = listing(api_of(twice));
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("window.soar declares window.fly, which another row declares"),
            std::string::npos)
      << listed.error();
}

TEST(PageApiTest, DeclarationsTypeEachCommandAndMethod) {
  const Operation rows[] = {
      row("get_thing").invoked_as("NoArgs", "string"),
      row("read_file", ReplyKind::bytes).invoked_as("{ path: string }", "Payload<Bytes>"),
      row("event.stream")
          .written_by_hand("event.listen<T = unknown>",
                           {param("name", "string"), param("handler", "Handler<T>")}, "Unlisten")
          .written_by_hand("Store.onChange", {param("handler", "Changed")}, "Unlisten"),
      row("path.resolve_directory")
          .forwarded_by("path.*Dir", {param("", "Directory", Given::each_value).as("directory")},
                        "string"),
      row("image.*", ReplyKind::value, Callers::nobody),
  };
  auto declared = declarations(api_of(rows));
  ASSERT_TRUE(declared) << declared.error();
  const char* expected[] = {
      "    invoke(name: 'get_thing', args?: NoArgs, options?: InvokeOptions): Promise<string>;\n",
      // The Uint8Array form first, where it must be asked for, then the default.
      "    invoke(name: 'read_file', args: { path: string }, options: BytesAsUint8Array): "
      "Promise<Payload<Uint8Array<ArrayBuffer>>>;\n"
      "    invoke(name: 'read_file', args: { path: string }, options?: InvokeOptions): "
      "Promise<Payload<number[]>>;\n",
      "  interface EventFacility {\n    /** event.stream */\n"
      "    listen<T = unknown>(name: string, handler: Handler<T>): Promise<Unlisten>;\n  }\n",
      "  interface Store {\n    /** event.stream */\n"
      "    onChange(handler: Changed): Promise<Unlisten>;\n  }\n",
      "    appDataDir(): Promise<string>;\n",
      "  type Directory = 'appData' | 'music';\n",
      "  type Quote = 'it\\'s' | '\"x\"';\n",
      "    readonly event: EventFacility;\n    readonly path: PathFacility;\n"
      "    readonly image: NotOffered;\n",
      "interface Window {\n",
  };
  for (const char* text : expected) {
    EXPECT_NE(declared->find(text), std::string::npos) << text << "\nin:\n" << *declared;
  }
}

// The document of the tests: a command named in a heading, a method named in passing before the
// table that lists it (under the second of two equal headings, after a code block whose line
// looks like a heading), a store method in its object's section and in another one, and a name
// that only the generated list holds.
constexpr std::string_view kDocument = R"(# The bridge

## Commands

### `get_thing()` → text

Its text.

## Tables

The app's folder, as `thing.folder()` gives it.

### Things, listed

The other `set(key)`.

### Things, listed

```sh
# Listed below
```

| call | what |
|---|---|
| `thing.folder()` | the folder |

## The store object

| `set(key)` | sets |

<!-- operations:begin (written by vossel-page-api from the registry: do not edit) -->
`thing.listed()`
<!-- operations:end -->
)";

const Operation kDocumentedRows[] = {
    row("get_thing").invoked_as("NoArgs", "string"),
    row("thing.folder").forwarded_by("thing.folder", {}, "string"),
    row("thing.listed").forwarded_by("thing.listed", {}, "string"),
    row("store.set").written_by_hand("Store.set", {param("key", "string")}, "null"),
};

TEST(PageApiTest, EveryMethodIsFoundInTheSectionThatDescribesIt) {
  auto missing = undocumented(api_of(kDocumentedRows), kDocument);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, (std::vector<std::string>{"thing.listed: no section names `thing.listed(`"}));
  auto written = document_with_list(api_of(kDocumentedRows), kDocument);
  ASSERT_TRUE(written) << written.error();
  // The heading that names the command; the second of two equal headings, whose table lists
  // the method; the store object's own section; nothing for what no section describes.
  for (const char* link :
       {"[`invoke('get_thing')`](#get_thing--text)", "[`thing.folder()`](#things-listed-1)",
        "[`Store.set(key: string)`](#the-store-object)", "| `thing.listed()` | `thing.listed` |"}) {
    EXPECT_NE(written->find(link), std::string::npos) << link << "\nin:\n" << *written;
  }
}

TEST(PageApiTest, TheListIsWrittenBetweenItsMarkersAndNowhereElse) {
  auto written = document_with_list(api_of(kDocumentedRows), kDocument);
  ASSERT_TRUE(written) << written.error();
  const auto list_at = kDocument.find(kListBegin);
  EXPECT_EQ(written->substr(0, list_at), kDocument.substr(0, list_at));
  EXPECT_TRUE(written->ends_with(std::string(kListEnd) + "\n"));
  EXPECT_EQ(written->find("\n`thing.listed()`\n"), std::string::npos) << "the old list stays";
  // Written again, it is the same.
  auto again = document_with_list(api_of(kDocumentedRows), *written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *written);

  const std::string without_end(kDocument.substr(0, kDocument.find(kListEnd)));
  auto refused = document_with_list(api_of(kDocumentedRows), without_end);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("holds no list of operations"), std::string::npos);
}

TEST(PageApiTest, TheRegistrysOwnRowsAreDeclaredRightly) {
  const Api api = from_registry();
  for (auto written : {forwarding_script(api), declarations(api), listing(api)}) {
    EXPECT_TRUE(written) << written.error();
  }
}

}  // namespace
}  // namespace vossel::page_api
