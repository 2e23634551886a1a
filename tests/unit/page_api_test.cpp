#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/declarations_writer.h"
#include "tools/document_sections.h"
#include "tools/method_listing.h"
#include "tools/operations_list.h"
#include "tools/page_api_check.h"
#include "tools/page_methods.h"
#include "tools/script_writer.h"

namespace vossel::page_api {
namespace {

constexpr Operation row(std::string_view name, ReplyKind reply = ReplyKind::value,
                        Callers callers = Callers::permitted_pages) {
  return Operation{name,    callers, Runs::main_thread, {}, ArgTexts::operation, reply,
                   nullptr, nullptr};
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

// What comes of a row: the line of the script that forwards it, or the failure that names it.
enum class Outcome { forwarded, refused };

struct RowCase {
  Outcome outcome;
  const char* name;
  Operation row;
  const char* expected;
};

void expect_outcome(const RowCase& c) {
  const Operation rows[] = {c.row};
  auto script = forwarding_script(api_of(rows));
  if (c.outcome == Outcome::forwarded) {
    ASSERT_TRUE(script) << c.name << ": " << script.error();
    EXPECT_NE(script->find(c.expected), std::string::npos) << c.name << ":\n" << *script;
    // Nothing of the page's values is turned into another type on the way.
    for (const char* coercion : {"String(", "Number(", "Boolean(", "!!"}) {
      EXPECT_EQ(script->find(coercion), std::string::npos) << c.name << ": " << coercion;
    }
    return;
  }
  ASSERT_FALSE(script) << c.name;
  EXPECT_NE(script.error().find("the registry's row " + std::string(c.row.name) + " "),
            std::string::npos)
      << c.name << ": " << script.error();
  EXPECT_NE(script.error().find(c.expected), std::string::npos) << c.name << ": " << script.error();
}

TEST(PageApiTest, EachRowIsForwardedAsItDeclaresOrRefusedWithItsName) {
  const RowCase cases[] = {
      {Outcome::forwarded, "no parameters, named after the row",
       row("window.close").forwards("(): null"), "close: () => operation('window', 'close', {}),"},
      {Outcome::forwarded, "a required and an optional parameter whose types hold brackets",
       row("window.set_thing")
           .forwards("(value: Map<string, (a: A, b: B) => void>, why?: { a: 1, b: 2 }): null"),
       "setThing: (value, why) => operation('window', 'set_thing', { value, why }),"},
      {Outcome::forwarded, "the remaining parameters as one array",
       row("path.join").forwards("(...paths: string[]): string"),
       "join: (...paths) => operation('path', 'join', { paths }),"},
      {Outcome::forwarded, "the argument object itself",
       row("updater.check").forwards_whole("(options?: Options | null): null"),
       "check: (options) => operation('updater', 'check', options),"},
      {Outcome::forwarded, "a method for each value",
       row("path.resolve_directory").forwards_each("path.*Dir(): string", "directory", "Directory"),
       "musicDir: () => operation('path', 'resolve_directory', { directory: 'music' }),"},
      {Outcome::refused, "an operation without a page method", row("window.fly"),
       "has no page method"},
      {Outcome::refused, "a command without its types", row("get_thing"), "is a command"},
      {Outcome::refused, "a command with a page method",
       row("get_thing").invoked_as("NoArgs", "string").forwards("(): null"), "is a command"},
      {Outcome::refused, "bytes in the reply of a command that carries none",
       row("get_thing").invoked_as("NoArgs", "Payload<Bytes>"), "does not carry bytes"},
      {Outcome::refused, "a facility not offered with a page method",
       row("menu.*", ReplyKind::value, Callers::nobody).forwards("(): null"), "not offered"},
      {Outcome::refused, "the whole argument object in two parameters",
       row("window.fly").forwards_whole("(a: A, b: B): null"), "other than one parameter"},
      {Outcome::refused, "a method for each value of an unknown set",
       row("path.dir").forwards_each("path.*Dir(): string", "d", "Folder"), "known set of values"},
      {Outcome::refused, "a method for each value that takes parameters",
       row("path.dir").forwards_each("path.*Dir(a: string): string", "d", "Directory"),
       "no parameters"},
      {Outcome::refused, "a method for each value of a set that makes no names",
       row("path.dir").forwards_each("path.*Dir(): string", "d", "Quote"), "makes no identifier"},
  };
  for (const auto& c : cases) expect_outcome(c);

  // Signatures of a forwarded method of window.fly, and why each is refused.
  const auto fly = [](const char* signature) { return row("window.fly").forwards(signature); };
  const struct {
    Operation row;
    const char* reason;
  } signatures[] = {
      {fly("null"), "no parameter list"},
      {fly("(a: string: null"), "no closed parameter list"},
      {fly("window.fly<T(): null"), "unclosed type parameters"},
      {fly("(a: string)"), "no reply type"},
      {fly("(a: string):  "), "no reply type"},
      {fly("(a, b: string): null"), "a parameter without a type: \"a\""},
      {fly("(a-b: string): null"), "a parameter named \"a-b\""},
      {fly("window.fly-up(): null"), "no identifier"},
      {fly("(a?: string, b: string): null"), "required parameter after an optional one"},
      {fly("(...a: string[], b?: string): null"), "rest parameter before others"},
      {fly("(...a?: string[]): null"), "optional rest parameter"},
      {fly("(a: string, a?: string): null"), "two parameters named a"},
      {fly("app.fly(): null"), "not on its own facility"},
      {fly("window.*Fly(): null"), "needs a \"*\" in its name"},
  };
  for (const auto& c : signatures) {
    const std::string signature(c.row.page_methods().front().signature);
    expect_outcome({Outcome::refused, signature.c_str(), c.row, c.reason});
  }

  // One method declared by two rows.
  const Operation twice[] = {row("window.fly").forwards("(): null"),
                             row("window.soar").written_by_hand("window.fly(): null")};
  auto listed = listing(api_of(twice));
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("window.soar declares window.fly, which another row declares"),
            std::string::npos)
      << listed.error();
}

TEST(PageApiTest, TheScriptTakesTheShellsRulesFromTheRows) {
  const Operation rows[] = {
      row("get_thing").invoked_as("NoArgs", "string"),
      row("send_file", ReplyKind::bytes).invoked_as("{ bytes: ByteArray }", "string"),
      row("store.load").written_by_hand("(name: string): Store"),
      row("menu.*", ReplyKind::value, Callers::nobody),
  };
  const std::string script = script_of(rows);
  EXPECT_NE(script.find("const bulky = new Set(['send_file']);"), std::string::npos) << script;
  EXPECT_NE(script.find("const notOfferedFacilities = ['menu'];"), std::string::npos);
  EXPECT_NE(script.find("const openableUrlPrefixes = ['https://', 'tel:'];"), std::string::npos);
  // A facility whose methods are all written by hand has nothing forwarded.
  EXPECT_EQ(script.find("store: {"), std::string::npos) << script;
}

TEST(PageApiTest, DeclarationsTypeEachCommandAndMethod) {
  const Operation rows[] = {
      row("get_thing").invoked_as("NoArgs", "string"),
      row("read_file", ReplyKind::bytes).invoked_as("{ path: string }", "Payload<Bytes>"),
      row("event.stream")
          .written_by_hand(
              "event.listen<T = unknown>(name: string, handler?: Handler<T>): Unlisten")
          .written_by_hand("Store.onChange(handler: Changed): Unlisten"),
      row("path.resolve_directory").forwards_each("path.*Dir(): string", "directory", "Directory"),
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
      "  interface EventFacility {\n    /** The operation event.stream. */\n"
      "    listen<T = unknown>(name: string, handler?: Handler<T>): Promise<Unlisten>;\n  }\n",
      "  interface Store {\n    /** The operation event.stream. */\n"
      "    onChange(handler: Changed): Promise<Unlisten>;\n  }\n",
      "    appDataDir(): Promise<string>;\n",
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
    row("thing.folder").forwards("(): string"),
    row("thing.listed").forwards("(): string"),
    row("store.set").written_by_hand("Store.set(key: string): null"),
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

// `text` without the one line that holds `piece`.
std::string without_line(std::string_view text, std::string_view piece) {
  const auto at = text.find(piece);
  EXPECT_NE(at, std::string_view::npos) << piece;
  if (at == std::string_view::npos) return std::string(text);
  const auto begin = text.rfind('\n', at) + 1;
  const auto end = text.find('\n', at);
  return std::string(text.substr(0, begin)).append(text.substr(end + 1));
}

TEST(PageApiTest, TheCheckFindsEachCopyThatDiffersFromTheRows) {
  const Api api = api_of(kDocumentedRows);
  auto current = current_copies(api, kDocument);
  ASSERT_TRUE(current) << current.error();
  auto fresh = stale_copies(api, *current);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(fresh->empty());

  // Each copy altered alone, in its list's rows, its types or its declarations, and both at once.
  const auto document = [&](std::string_view piece) {
    return Copies{current->declarations, without_line(current->document, piece)};
  };
  const auto declared = [&](std::string_view piece) {
    return Copies{without_line(current->declarations, piece), current->document};
  };
  const std::vector<std::string_view> only_document{kDocumentFile};
  const std::vector<std::string_view> only_declarations{kDeclarationsFile};
  const struct {
    const char* name;
    Copies held;
    std::vector<std::string_view> stale;
  } cases[] = {
      {"the list lacks a command's row", document("| `get_thing` | none |"), only_document},
      {"the list lacks a method's row", document("| `thing.folder` |"), only_document},
      {"the list lacks its header", document("| page call |"), only_document},
      {"the types after the list are missing", document("`Bytes` in a command's"), only_document},
      {"the declarations lack a method", declared("listed(): Promise<string>;"), only_declarations},
      {"the declarations lack a command", declared("invoke(name: 'get_thing'"), only_declarations},
      {"both are stale",
       Copies{without_line(current->declarations, "folder(): Promise<string>;"),
              without_line(current->document, "| `thing.listed` |")},
       {kDeclarationsFile, kDocumentFile}},
  };
  for (const auto& c : cases) {
    auto stale = stale_copies(api, c.held);
    ASSERT_TRUE(stale) << c.name << ": " << stale.error();
    EXPECT_EQ(*stale, c.stale) << c.name;
  }
}

TEST(PageApiTest, TheSectionsCheckNamesEachCommandAndMethodLeftWithoutItsSection) {
  const std::string listed_only = "thing.listed: no section names `thing.listed(`";
  const struct {
    const char* name;
    std::string document;
    std::vector<std::string> missing;
  } cases[] = {
      {"the whole document", std::string(kDocument), {listed_only}},
      {"without the command's heading",
       without_line(kDocument, "### `get_thing()` → text"),
       {"get_thing: no section names `get_thing`", listed_only}},
      // The method is still named bare in another section, which is not about its object.
      {"without the store object's row",
       without_line(kDocument, "| `set(key)` | sets |"),
       {listed_only, "store.set: no section names `set(` under a heading about the store object"}},
      {"without both mentions of a method",
       without_line(without_line(kDocument, "| `thing.folder()` |"), "as `thing.folder()` gives"),
       {"thing.folder: no section names `thing.folder(`", listed_only}},
  };
  for (const auto& c : cases) {
    auto missing = undocumented(api_of(kDocumentedRows), c.document);
    ASSERT_TRUE(missing) << c.name << ": " << missing.error();
    EXPECT_EQ(*missing, c.missing) << c.name;
  }
}

TEST(PageApiTest, TheRegistrysOwnRowsAreDeclaredRightly) {
  const Api api = from_registry();
  for (auto written : {forwarding_script(api), declarations(api), listing(api)}) {
    EXPECT_TRUE(written) << written.error();
  }
}

}  // namespace
}  // namespace vossel::page_api
