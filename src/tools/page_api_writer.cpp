/*
 * Turns the registry's rows into text: the script of forwarding methods, the TypeScript
 * declarations, a JSON listing and the document's table. Each of these, like the search for
 * undocumented operations, starts with methods(), which parses and checks the signatures and stops
 * at the first bad row, so nothing is written from a registry that is partly wrong. A Method keeps
 * pointers to its row and its declared page method, so the rows must outlive it. The document
 * functions cut the Markdown at its marker lines and find sections by the names they mention in
 * backquotes.
 */
#include "tools/page_api_writer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "registry/handlers.h"

namespace vossel::page_api {
namespace {

// The word that a command's reply type writes for the form of its byte arrays, and the forms.
constexpr std::string_view kBytesWord = "Bytes";
// The form a reply takes when the call does not ask for the other one; invoke_overloads puts
// either text in place of the word Bytes.
constexpr std::string_view kBytesAsNumbers = "number[]";
constexpr std::string_view kBytesAsUint8Array = "Uint8Array<ArrayBuffer>";

// A row that nobody may call stands for a whole facility, such as "image.*"; methods_of refuses it
// in any other shape.
bool not_offered(const Operation& row) {
  return row.callers == Callers::nobody;
}

// "window.inner_size" gives "window". A name without a dot is returned whole, since find gives
// npos and substr stops at the end. The view points into `name`.
std::string_view facility_of(std::string_view name) {
  return name.substr(0, name.find('.'));
}

// The page method of an operation that takes its own name: "window.inner_size" is
// "window.innerSize".
std::string own_method(std::string_view name) {
  // An underscore is dropped and raises the next character that is not an underscore. The dot is
  // copied like any letter, so the facility stays in front and methods_of can split the result
  // there.
  std::string method;
  bool capital = false;
  for (const char c : name) {
    if (c == '_') {
      capital = true;
      continue;
    }
    method += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    capital = false;
  }
  return method;
}

// The casts to unsigned char matter: the character functions are undefined for a negative char,
// which a byte beyond ASCII can be.
bool identifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

// `text` with `with` in place of `word` wherever that stands as a whole word.
std::string replace_word(std::string_view text, std::string_view word, std::string_view with) {
  // With "Bytes" as the word, "Bytes[]" matches, while "BytesAsUint8Array" and "MyBytes" do not,
  // because a letter touches the word there.
  const auto part_of_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  std::string out;
  std::size_t from = 0;
  // The search runs over the original text, so what was put in is not searched again. Text is
  // copied only at a whole match or at the end, which is why a partial match can simply be passed
  // over.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const auto end = at + word.size();
    const bool whole = (at == 0 || !part_of_word(text[at - 1])) &&
                       (end == text.size() || !part_of_word(text[end]));
    if (!whole) continue;
    out.append(text.substr(from, at - from)).append(with);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// Taking the word out changes the text exactly when it stands there as a whole word, so this test
// and the replacement cannot disagree about what a word is.
bool has_word(std::string_view text, std::string_view word) {
  return replace_word(text, word, "") != text;
}

// A text as a JavaScript or TypeScript string literal in single quotes.
std::string js_string(std::string_view text) {
  std::string json;
  append_json_string(json, text);
  std::string out = "'";
  // The bounds leave out the double quotes that enclose the JSON string; single quotes are put
  // around the text instead.
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] == '\\' && json[i + 1] == '"') continue;
    // JSON leaves a single quote as it is, but here it would end the literal: it's becomes
    // 'it\'s'.
    if (json[i] == '\'') out += '\\';
    out += json[i];
  }
  return out + "'";
}

// Only the first letter changes, so "window" becomes "Window". Both interface_of and the Bridge
// interface build the facility's type name with this, and the two must give the same name.
std::string pascal(std::string_view facility) {
  std::string name(facility);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// The reason is read on from the row's name, so it has to start with a verb, as in "has no page
// method".
Failure row_failure(const Operation& row, const std::string& reason) {
  return fail("the registry's row " + std::string(row.name) + " " + reason);
}

// Null means that no set has this type name. check_params turns that into a failure, and
// methods_of relies on it when it uses the result without a test.
const PageValueSet* value_set(const Api& api, std::string_view type) {
  for (const auto& set : api.value_sets) {
    if (set.type == type) return &set;
  }
  return nullptr;
}

// A signature's parts: "window.setDecorations" or nothing for the row's own name, the type
// parameters, the parameters and the reply.
struct Signature {
  std::string place;
  // Kept with its angle brackets, or empty, so that it can be written straight between a method's
  // name and its parameter list.
  std::string generics;
  std::vector<Param> params;
  std::string reply;
};

// Only spaces are trimmed, not tabs or line breaks. A text of nothing but spaces gives an empty
// view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// How the character at `i` changes the depth of the types' brackets: +1 where one opens, -1 where
// one closes (but not at the ">" of an arrow), else 0.
int depth_step(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '(' || c == '<' || c == '[' || c == '{') return 1;
  // In "done: (ok: boolean) => void, tag: string" the round brackets bring the depth back to 0.
  // Were the arrow's ">" counted, the depth would be -1 at the comma and split_list would not cut
  // there.
  const bool arrow = c == '>' && i > 0 && text[i - 1] == '=';
  if (c == ')' || c == ']' || c == '}' || (c == '>' && !arrow)) return -1;
  return 0;
}

// Where the bracket that `text` opens at `at` closes, counting the brackets of the types in
// between; npos when it does not.
std::size_t closing(std::string_view text, std::size_t at) {
  // `at` must be the place of an opening bracket. From the first character of "(a: Map<string,
  // number>)" the depth goes 1, 2, 1, 0, and the last round bracket is the answer. Only the depth
  // is counted; the kinds of bracket are not matched with each other.
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const int step = depth_step(text, i);
    depth += step;
    if (step < 0 && depth == 0) return i;
  }
  return std::string_view::npos;
}

// The pieces of a list between its commas, outside the brackets of the types.
std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    depth += depth_step(text, i);
    if (text[i] == ',' && depth == 0) {
      pieces.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  // A blank list has no pieces, so "()" means no parameters. After a trailing comma the empty rest
  // is still a piece, which parse_param refuses as a parameter without a type.
  if (!trimmed(text).empty()) pieces.push_back(text.substr(from));
  return pieces;
}

Result<Param> parse_param(std::string_view text) {
  text = trimmed(text);
  Param param;
  // The dots come off before the name is read, since they are no part of an identifier.
  if (text.starts_with("...")) {
    param.presence = Param::Presence::rest;
    text.remove_prefix(3);
  }
  // The first colon ends the name; later ones belong to the type, as in "options: { deep: boolean
  // }".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || trimmed(text.substr(colon + 1)).empty()) {
    return fail("a parameter without a type: \"" + std::string(text) + "\"");
  }
  std::string_view name = trimmed(text.substr(0, colon));
  // The question mark belongs to the name's side of the colon. It is removed before the identifier
  // test, and parameters_of writes it again for TypeScript.
  if (name.ends_with('?')) {
    if (param.presence == Param::Presence::rest) return fail("an optional rest parameter");
    param.presence = Param::Presence::optional;
    name.remove_suffix(1);
  }
  if (!identifier(name)) return fail("a parameter named \"" + std::string(name) + "\"");
  param.name = name;
  param.type = trimmed(text.substr(colon + 1));
  return param;
}

// "window.setSize(width: number, height?: number): void" gives the place "window.setSize", no
// generics, two parameters and the reply "void". The failures are fragments that methods_of
// completes with the row and the signature.
Result<Signature> parse_signature(std::string_view text) {
  Signature signature;
  // Whichever bracket comes first decides: a "<" after the "(" belongs to a parameter's type and
  // is not taken for type parameters.
  const auto open = text.find_first_of("(<");
  if (open == std::string_view::npos) return fail("no parameter list");
  signature.place = text.substr(0, open);
  std::size_t at = open;
  if (text[at] == '<') {
    const auto end = closing(text, at);
    if (end == std::string_view::npos) return fail("unclosed type parameters");
    signature.generics = text.substr(at, end + 1 - at);
    at = end + 1;
  }
  // After type parameters the round bracket must follow at once. The length is tested first
  // because the text may end with the ">".
  const auto end = at < text.size() && text[at] == '(' ? closing(text, at) : std::string_view::npos;
  if (end == std::string_view::npos) return fail("no closed parameter list");
  for (const std::string_view piece : split_list(text.substr(at + 1, end - at - 1))) {
    auto param = parse_param(piece);
    if (!param) return param.failure();
    signature.params.push_back(std::move(*param));
  }
  const std::string_view after = trimmed(text.substr(end + 1));
  // The reply type is required even when nothing useful comes back, because the declarations write
  // it inside Promise<...>.
  if (!after.starts_with(':') || trimmed(after.substr(1)).empty()) return fail("no reply type");
  signature.reply = trimmed(after.substr(1));
  return signature;
}

// The rules a method's parameters follow, so that the page's call and the arguments it sends
// are one thing: optional parameters after the required ones and a rest parameter last, each
// sent under its own name; or one parameter that is the whole argument object; or, for a method
// of each value of a set, none.
Result<void> check_params(const Api& api, const PageMethod& page, const Method& method,
                          bool each_name) {
  bool optional_seen = false;
  for (std::size_t i = 0; i < method.params.size(); ++i) {
    const Param& param = method.params[i];
    // JavaScript accepts a rest parameter only at the end of the list, and the list is written
    // into the script in this order.
    if (param.presence == Param::Presence::rest && i + 1 != method.params.size()) {
      return fail("a rest parameter before others");
    }
    // A rest parameter may follow an optional one, as it counts as neither required nor optional
    // here.
    if (param.presence == Param::Presence::required && optional_seen) {
      return fail("a required parameter after an optional one");
    }
    if (param.presence == Param::Presence::optional) optional_seen = true;
    // Each parameter's name is also a key of the argument object, so two equal names could not
    // both be sent.
    for (std::size_t j = 0; j < i; ++j) {
      if (method.params[j].name == param.name) return fail("two parameters named " + param.name);
    }
  }
  // arguments_of sends the first parameter as the whole object, so there must be exactly one.
  if (page.sends == Sends::whole && method.params.size() != 1) {
    return fail("the whole argument object in other than one parameter");
  }
  // The "*" in the name and Sends::each_value must come together; either one alone is refused.
  // After this check methods_of may look up the value set without testing for null.
  const bool each = page.sends == Sends::each_value;
  if (each != each_name || (each && (!method.params.empty() || !identifier(page.each_key) ||
                                     value_set(api, page.each_set) == nullptr))) {
    return fail(
        "a method for each value of a set, which needs a \"*\" in its name, no parameters, a key "
        "and a known set of values");
  }
  return {};
}

// Gives no methods for a facility not offered or for a command, and at least one signature's
// methods for other rows, unless it fails. An empty value set is the one way a signature adds
// nothing.
Result<std::vector<Method>> methods_of(const Api& api, const Operation& row) {
  std::vector<Method> found;
  const auto pages = row.page_methods();
  if (not_offered(row)) {
    if (!row.name.ends_with(".*") || !pages.empty() || !row.invoked.reply.empty()) {
      return row_failure(row,
                         "is not offered, so it must name a whole facility (\"image.*\") "
                         "and have no page method");
    }
    return found;
  }
  if (row.is_command()) {
    if (!pages.empty() || row.invoked.args.empty() || row.invoked.reply.empty()) {
      return row_failure(row,
                         "is a command: it needs its argument and reply types for invoke, "
                         "and no page method");
    }
    // invoke_overloads offers two forms for a reply that contains Bytes, and that choice only has
    // a meaning when the row's reply kind is bytes.
    if (has_word(row.invoked.reply, kBytesWord) && row.reply != ReplyKind::bytes) {
      return row_failure(row, "writes Bytes in its reply but does not carry bytes");
    }
    return found;
  }
  if (pages.empty()) {
    return row_failure(row, "has no page method: declare what a page calls to reach it");
  }
  for (const PageMethod& page : pages) {
    const std::string signature(page.signature);
    auto parsed = parse_signature(page.signature);
    if (!parsed) {
      return row_failure(row,
                         "declares the page method \"" + signature + "\" with " + parsed.error());
    }
    // A signature that starts at its bracket takes the row's name: "(): Size" in the row
    // "window.inner_size" has the place "window.innerSize".
    const std::string place = parsed->place.empty() ? own_method(row.name) : parsed->place;
    const auto dot = place.find('.');
    Method method;
    method.row = &row;
    method.declared = &page;
    // Without a dot, `dot` is npos and the minimum takes the whole place as the holder. The name
    // is then empty, and the identifier test below refuses it.
    method.holder = place.substr(0, std::min(dot, place.size()));
    method.generics = std::move(parsed->generics);
    method.params = std::move(parsed->params);
    method.reply = std::move(parsed->reply);
    const std::string name = dot == std::string::npos ? std::string() : place.substr(dot + 1);
    const auto star = name.find('*');
    const bool each_name = star != std::string::npos;
    // The star is taken out before the test, so "on*" is tested as "on". A name that is only a
    // star leaves nothing and is refused, as is one with a second star.
    if (!identifier(method.holder) ||
        !identifier(each_name ? std::string(name).erase(star, 1) : name)) {
      return row_failure(row, "declares the page method \"" + signature +
                                  "\", whose holder or name is no identifier");
    }
    // forwarding_script gets the operation's name by cutting the holder and a dot off the row's
    // name, which is right only when the holder is the row's own facility.
    if (page.body == Body::forwarded && method.holder != facility_of(row.name)) {
      return row_failure(row,
                         "forwards from \"" + signature + "\", which is not on its own facility");
    }
    if (auto checked = check_params(api, page, method, each_name); !checked) {
      return row_failure(row, "declares \"" + signature + "\" with " + checked.error());
    }
    if (!each_name) {
      method.name = name;
      found.push_back(std::move(method));
      continue;
    }
    // One signature becomes a method for each value: "on*" with the values "Moved" and "Resized"
    // gives onMoved and onResized. Each copy keeps its value, which arguments_of then sends under
    // the declared key.
    for (const std::string_view value : value_set(api, page.each_set)->values) {
      Method one = method;
      one.name = std::string(name).replace(star, 1, value);
      one.value = std::string(value);
      // The name was tested without its star, but a value can still spoil it: "half-open" would
      // put a hyphen into the name.
      if (!identifier(one.name)) {
        return row_failure(row, "declares \"" + signature + "\" for the value \"" +
                                    std::string(value) + "\", which makes no identifier");
      }
      found.push_back(std::move(one));
    }
  }
  return found;
}

// The bridge's facilities that have methods, in the table's order.
std::vector<std::string> bridge_facilities(const std::vector<Method>& methods) {
  // The list is searched instead of sorted, so the facilities keep the order in which the rows
  // first name them and the generated text follows the registry.
  std::vector<std::string> facilities;
  for (const Method& method : methods) {
    if (method.on_bridge() &&
        std::find(facilities.begin(), facilities.end(), method.holder) == facilities.end()) {
      facilities.push_back(method.holder);
    }
  }
  return facilities;
}

// The ".*" that methods_of demands of these rows is cut off: "image.*" gives "image".
std::vector<std::string> not_offered_facilities(const Api& api) {
  std::vector<std::string> facilities;
  for (const Operation& row : api.rows) {
    if (not_offered(row)) facilities.emplace_back(facility_of(row.name));
  }
  return facilities;
}

// The argument object a forwarded method sends, as JavaScript.
std::string arguments_of(const Method& method) {
  // The order of the cases matters: a method that sends its one parameter whole must not have it
  // wrapped in braces, and a method made for a value has no parameters but still sends something.
  if (method.declared->sends == Sends::whole) return method.params.front().name;
  if (method.value) {
    return "{ " + std::string(method.declared->each_key) + ": " + js_string(*method.value) + " }";
  }
  if (method.params.empty()) return "{}";
  std::string args;
  // Shorthand properties make the parameter's name the key of the message: path and mode give "{
  // path, mode }". Renaming a parameter in a signature therefore changes what is sent to the
  // operation.
  for (const Param& param : method.params) args += (args.empty() ? "" : ", ") + param.name;
  return "{ " + args + " }";
}

// A method's parameter list, in JavaScript or with its TypeScript types.
enum class Typed { no, yes };

std::string parameters_of(const Method& method, Typed typed) {
  std::string list;
  for (const Param& param : method.params) {
    if (!list.empty()) list += ", ";
    if (param.presence == Param::Presence::rest) list += "...";
    list += param.name;
    // The dots of a rest parameter are written before this point because JavaScript needs them
    // too; the question mark and the type exist only in TypeScript.
    if (typed == Typed::no) continue;
    if (param.presence == Param::Presence::optional) list += "?";
    list += ": " + param.type;
  }
  return "(" + list + ")";
}

std::string indented(std::string_view text, std::string_view indent) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(from, end - from);
    // An empty line gets no indent, so no trailing spaces are written. The last line ends with a
    // line break even when `text` has none there.
    if (!line.empty()) out.append(indent).append(line);
    out += '\n';
    from = end + 1;
  }
  return out;
}

std::string list_of(const std::vector<std::string>& items) {
  std::string out = "[";
  // A size above 1 means that something already follows the opening bracket, so a comma is due.
  for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + js_string(item);
  return out + "]";
}

// The invoke overloads of one command: a reply with byte arrays has one for each form they come
// back in.
std::vector<std::string> invoke_overloads(const Operation& row) {
  const bool no_args = row.invoked.args == "NoArgs";
  const std::string head = "invoke(name: " + js_string(row.name) + ", args" + (no_args ? "?" : "") +
                           ": " + std::string(row.invoked.args) + ", options";
  if (!has_word(row.invoked.reply, kBytesWord)) {
    return {head + "?: InvokeOptions): Promise<" + std::string(row.invoked.reply) + ">;"};
  }
  // TypeScript takes the first overload that fits. The one that demands the option therefore
  // stands first, and a call without options falls through to the number[] form.
  return {
      head + ": BytesAsUint8Array): Promise<" +
          replace_word(row.invoked.reply, kBytesWord, kBytesAsUint8Array) + ">;",
      head + "?: InvokeOptions): Promise<" +
          replace_word(row.invoked.reply, kBytesWord, kBytesAsNumbers) + ">;",
  };
}

std::string value_set_type(const PageValueSet& set) {
  std::string union_of;
  for (const auto value : set.values)
    union_of += (union_of.empty() ? "" : " | ") + js_string(value);
  // A set without values becomes never; otherwise nothing would stand after the equals sign and
  // the declaration would not parse.
  return "type " + std::string(set.type) + " = " + (union_of.empty() ? "never" : union_of) + ";";
}

// The document's sections: each heading with the text below it, up to the next heading, outside
// the generated list.
struct Section {
  std::string heading;
  // Without the leading "#", which linked() adds.
  std::string anchor;
  // Each line ends with a line break, and the lines of code blocks are included, so a name
  // mentioned in an example counts too.
  std::string body;
};

// The anchor a heading gets where the document is shown: lower case, without punctuation, with
// hyphens for spaces, and a number after a repeated one.
std::string anchor_of(std::string_view heading, std::map<std::string, int>& seen) {
  // `seen` must be one map for the whole document, with the headings passed in their order, as the
  // numbers depend on it.
  std::string anchor;
  for (const char c : heading) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      anchor += static_cast<char>(std::tolower(byte));
    } else if (c == ' ') {
      anchor += '-';
    } else if (c == '-' || c == '_') {
      anchor += c;
    }
  }
  // The count is taken before it is raised: the first "Open files" gets "open-files", the second
  // "open-files-1".
  const int repeats = seen[anchor]++;
  return repeats == 0 ? anchor : anchor + "-" + std::to_string(repeats);
}

// Both are views of the document, which must outlive them. What lies between them is the old list,
// which document_with_list replaces.
struct SplitDocument {
  std::string_view before;  // up to and with the first marker line
  std::string_view after;   // from the second marker line on
};

Result<SplitDocument> split(std::string_view document) {
  const auto begin = document.find(kListBegin);
  const auto end = document.find(kListEnd);
  // The markers must also stand in the right order, or there would be no list between them to
  // replace.
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return fail("the document holds no list of operations between the lines " +
                std::string(kListBegin) + " and " + std::string(kListEnd));
  }
  const auto after_begin = document.find('\n', begin);
  return SplitDocument{document.substr(0, after_begin + 1), document.substr(end)};
}

std::vector<Section> sections_of(std::string_view document) {
  std::vector<Section> sections;
  std::map<std::string, int> seen;
  bool in_fence = false;
  bool in_list = false;
  std::size_t from = 0;
  while (from < document.size()) {
    auto end = document.find('\n', from);
    if (end == std::string_view::npos) end = document.size();
    const auto line = document.substr(from, end - from);
    from = end + 1;
    // The generated table names the operations in backquotes. Were it read as prose, an operation
    // would seem described by its own table row, and the links would lead back to the list.
    if (line.starts_with(kListBegin)) in_list = true;
    if (line.starts_with(kListEnd)) {
      in_list = false;
      continue;
    }
    if (in_list) continue;
    // A line that starts with "#" inside a code block is part of the code, not a heading. The
    // fences of the generated list do not count here, because lines of the list are skipped before
    // this step.
    if (line.starts_with("```")) in_fence = !in_fence;
    if (!in_fence && line.starts_with("#")) {
      // The heading starts after the first space: "## The store object" gives "The store object".
      // The minimums turn a line without a space, or with nothing after it, into an empty heading
      // instead of a position past the end.
      const auto text = line.substr(std::min(line.find(' '), line.size()));
      const auto heading = text.substr(std::min(text.find_first_not_of(' '), text.size()));
      sections.push_back({std::string(heading), anchor_of(heading, seen), {}});
      continue;
    }
    // Text above the first heading belongs to no section and is dropped.
    if (!sections.empty()) sections.back().body.append(line).append("\n");
  }
  return sections;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// How surely a section describes what it mentions: by its heading, in a table's row (where
// the operations are listed one to a row), or somewhere in its text; 0 when it does not.
int describes(const Section& section, std::span<const std::string> mentions) {
  const auto in = [&](std::string_view text) {
    return std::any_of(mentions.begin(), mentions.end(), [&](const std::string& mention) {
      return text.find(mention) != std::string_view::npos;
    });
  };
  if (in(section.heading)) return 3;
  std::string_view body = section.body;
  // The scan goes on after a first mention, because a later table row can raise the rank from 1 to
  // 2. For example, a section that mentions a name in a sentence and then in its table ranks 2.
  int found = 0;
  while (!body.empty()) {
    const auto end = std::min(body.find('\n'), body.size());
    const auto line = body.substr(0, end);
    if (in(line)) found = std::max(found, line.starts_with("|") ? 2 : 1);
    // The minimum keeps the cut within the body when its last line has no line break.
    body.remove_prefix(std::min(end + 1, body.size()));
  }
  return found;
}

// The section that describes most surely, the first of those that describe equally.
const Section* best_section(const std::vector<Section>& sections,
                            std::span<const std::string> mentions,
                            std::string_view heading_about = {}) {
  // The result points into `sections`, so the vector must outlive it and stay unchanged. It is
  // null when no section ranks above 0.
  const Section* best = nullptr;
  int best_rank = 0;
  for (const Section& section : sections) {
    // Only the heading is lowered here, so `heading_about` must already be in lower case to match.
    if (!heading_about.empty() && lower(section.heading).find(heading_about) == std::string::npos) {
      continue;
    }
    const int rank = describes(section, mentions);
    // The strict comparison keeps the earlier of two equal sections, and starting from 0 leaves
    // out sections without a mention.
    if (rank > best_rank) {
      best = &section;
      best_rank = rank;
    }
  }
  return best;
}

// The section that describes a method. A method of an object the bridge hands out is named bare
// ("`set(") in the section about that object ("The store object").
const Section* section_of(const std::vector<Section>& sections, const Method& method) {
  if (method.on_bridge()) {
    const std::string mention[] = {"`" + method.holder + "." + method.name + "("};
    return best_section(sections, mention);
  }
  // The backquote and the bracket close the name on both sides: "`set(" is found neither in
  // "`reset(" nor in "`setAll(". The heading has to match as well, since a bare name can belong to
  // several objects.
  const std::string mention[] = {"`" + method.name + "("};
  return best_section(sections, mention, "the " + lower(method.holder) + " object");
}

const Section* section_of(const std::vector<Section>& sections, const Operation& row) {
  const std::string name =
      row.is_command() ? std::string(row.name) : std::string(facility_of(row.name));
  // The name must end at a backquote or a bracket, so a mention of a longer name that begins the
  // same way does not count.
  const std::string mentions[] = {"`" + name + "`", "`" + name + "("};
  return best_section(sections, mentions);
}

std::string cell(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A bare bar would end the table's cell, even within backquotes, so the type 'a' | 'b' is
    // written 'a' \| 'b'.
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string code(std::string_view text) {
  return "`" + cell(text) + "`";
}

// Without a section the text stays plain, so the table can be written before the prose exists;
// undocumented() is what reports the gap.
std::string linked(const std::string& text, const Section* section) {
  return section == nullptr ? text : "[" + text + "](#" + section->anchor + ")";
}

std::string page_call(const Method& method) {
  return method.holder + "." + method.name + method.generics + parameters_of(method, Typed::yes);
}

// A facility's interface is named after it ("WindowFacility"); an object's, as its type.
std::string interface_of(const Method& method) {
  return method.on_bridge() ? pascal(method.holder) + "Facility" : method.holder;
}

}  // namespace

// The other functions work on the Api they are given and do not reach for the registry themselves.
Api from_registry() {
  return Api{operations(), page_types(), page_value_sets(), handlers::kOpenableUrlPrefixes};
}

// The first letter's case tells the two kinds apart: "window" is a facility of the bridge, "Store"
// an object. A holder's spelling in a signature thus decides its interface's name and how its
// section is found.
bool Method::on_bridge() const {
  return !holder.empty() && std::islower(static_cast<unsigned char>(holder.front()));
}

Result<std::vector<Method>> methods(const Api& api) {
  std::vector<Method> all;
  // Holder and name together are the path a page calls, so a path declared twice would give one
  // member two meanings. The set covers all rows, and repeats within one row are caught too.
  std::set<std::string> paths;
  for (const Operation& row : api.rows) {
    auto found = methods_of(api, row);
    if (!found) return found.failure();
    for (Method& method : *found) {
      if (!paths.insert(method.holder + "." + method.name).second) {
        return row_failure(row, "declares " + method.holder + "." + method.name +
                                    ", which another row declares too");
      }
      all.push_back(std::move(method));
    }
  }
  return all;
}

Result<std::string> forwarding_script(const Api& api) {
  auto all = methods(api);
  if (!all) return all.failure();
  std::vector<std::string> bulky;
  for (const Operation& row : api.rows) {
    if (row.is_command() && row.reply == ReplyKind::bytes) bulky.emplace_back(row.name);
  }
  std::vector<std::string> prefixes(api.openable_url_prefixes.begin(),
                                    api.openable_url_prefixes.end());
  std::string out =
      "  // Written by vossel-page-api from the registry (src/registry/registry.cpp); do not\n"
      "  // edit. The rules that the shell keeps and the page needs too: the commands whose\n"
      "  // calls carry bytes, the facilities the app does not offer, and the beginnings of the\n"
      "  // addresses the opener hands to other applications.\n";
  out += "  const bulky = new Set(" + list_of(bulky) + ");\n";
  out += "  const notOfferedFacilities = " + list_of(not_offered_facilities(api)) + ";\n";
  out += "  const openableUrlPrefixes = " + list_of(prefixes) + ";\n\n";
  out +=
      "  // The operations whose methods only forward: each builds the arguments from its\n"
      "  // parameters, as the page gave them, and calls the operation; the shell's reader\n"
      "  // refuses what is wrong. The facilities' other methods are written by hand.\n"
      "  const forwarded = {\n";
  for (const std::string& facility : bridge_facilities(*all)) {
    std::string members;
    for (const Method& method : *all) {
      // Methods written by hand are left out of the script, though the declarations and the table
      // still list them.
      if (method.holder != facility || method.declared->body != Body::forwarded) continue;
      // For the row "window.set_title" with the method setTitle(title: string) this writes
      // setTitle: (title) => operation('window', 'set_title', { title }). The operation keeps the
      // row's spelling; only the method's name is in camel case.
      members += "      " + method.name + ": " + parameters_of(method, Typed::no) +
                 " => operation(" + js_string(facility) + ", " +
                 js_string(method.row->name.substr(facility.size() + 1)) + ", " +
                 arguments_of(method) + "),\n";
    }
    // A facility whose methods are all written by hand gets no entry, not an empty one.
    if (!members.empty()) out += "    " + facility + ": {\n" + members + "    },\n";
  }
  out += "  };\n";
  return out;
}

Result<std::string> declarations(const Api& api) {
  auto all = methods(api);
  if (!all) return all.failure();
  std::string body;
  // The text below uses InvokeOptions, BytesAsUint8Array and NotOffered without declaring them, so
  // the page types have to bring them along.
  for (const PageType& type : api.types) body += indented(type.declaration, "  ") + "\n";
  for (const PageValueSet& set : api.value_sets) body += "  " + value_set_type(set) + "\n";
  std::vector<std::string> interfaces;
  for (const Method& method : *all) {
    // An interface is written once, where its first method appears, even when several rows add
    // methods to it.
    if (std::find(interfaces.begin(), interfaces.end(), interface_of(method)) == interfaces.end()) {
      interfaces.push_back(interface_of(method));
    }
  }
  for (const std::string& interface : interfaces) {
    body += "\n  interface " + interface + " {\n";
    for (const Method& method : *all) {
      if (interface_of(method) != interface) continue;
      body += "    /** The operation " + std::string(method.row->name) + ". */\n";
      body += "    " + method.name + method.generics + parameters_of(method, Typed::yes) +
              ": Promise<" + method.reply + ">;\n";
    }
    body += "  }\n";
  }
  body += "\n  interface Bridge {\n";
  for (const Operation& row : api.rows) {
    // A row not offered gets no invoke overload even if it is a command, just as methods_of tests
    // for that case first.
    if (!row.is_command() || not_offered(row)) continue;
    body += "    /** The command " + std::string(row.name) + ". */\n";
    for (const std::string& overload : invoke_overloads(row)) body += "    " + overload + "\n";
  }
  for (const std::string& facility : bridge_facilities(*all)) {
    // The type's name must be the one interface_of gave the facility's interface above.
    body += "    readonly " + facility + ": " + pascal(facility) + "Facility;\n";
  }
  for (const std::string& facility : not_offered_facilities(api)) {
    // These facilities still get a member, so a page that names one finds it in the types, marked
    // as not offered.
    body += "    readonly " + facility + ": NotOffered;\n";
  }
  body += "  }\n";
  return "// The page's view of the bridge object window.__VOSSEL__ (see bridge-api.md).\n"
         "// Written by vossel-page-api from the registry (src/registry/registry.cpp); do not "
         "edit:\n"
         "// after a change of the registry, refresh it with\n"
         "//   " +
         std::string(kRefreshCommand) +
         "\n\n"
         "declare namespace VosselBridge {\n" +
         body +
         "}\n\n"
         "interface Window {\n"
         "  /** The bridge object that every page of the app's window gets. */\n"
         "  readonly __VOSSEL__: VosselBridge.Bridge;\n"
         "}\n";
}

Result<std::string> listing(const Api& api) {
  auto all = methods(api);
  if (!all) return all.failure();
  nlohmann::json out = {{"commands", nlohmann::json::array()},
                        {"methods", nlohmann::json::array()},
                        {"notOffered", not_offered_facilities(api)}};
  for (const Operation& row : api.rows) {
    if (row.is_command()) out["commands"].push_back(std::string(row.name));
  }
  for (const Method& method : *all) {
    nlohmann::json params = nlohmann::json::array();
    for (const Param& param : method.params) {
      // The JSON library reads a braced list of pairs that each start with a text as an object, so
      // this adds one object for each parameter.
      params.push_back({{"name", param.name}, {"type", param.type}});
    }
    out["methods"].push_back(
        {{"holder", method.holder},
         {"name", method.name},
         {"row", std::string(method.row->name)},
         {"body", method.declared->body == Body::forwarded ? "forwarded" : "hand-written"},
         {"params", params}});
  }
  // Indented by one space for each level, with a closing line break.
  return out.dump(1) + "\n";
}

Result<std::string> document_with_list(const Api& api, std::string_view document) {
  auto all = methods(api);
  if (!all) return all.failure();
  auto parts = split(document);
  if (!parts) return parts.failure();
  // The old list is skipped here and cut out by split, so it has no influence on the new one.
  // Writing the list into a document that is already current gives the same text back, which a
  // comparison of copies depends on.
  const auto sections = sections_of(document);
  // The first line break leaves a blank line between the marker's line and the table.
  std::string list =
      "\n| page call | name in messages | arguments it sends | resolves with |\n"
      "|---|---|---|---|\n";
  for (const Operation& row : api.rows) {
    const Section* section = section_of(sections, row);
    if (row.is_command()) {
      const bool no_args = row.invoked.args == "NoArgs";
      const bool bytes = has_word(row.invoked.reply, kBytesWord);
      // For a command "files.read" that takes arguments and replies with Bytes, the call reads
      // invoke('files.read', args, options); without either it is just invoke('files.read').
      const std::string call = "invoke(" + js_string(row.name) + (no_args ? "" : ", args") +
                               (bytes ? ", options" : "") + ")";
      // The reply keeps the word Bytes here, unlike in the declarations; the paragraph below the
      // table explains it once for all rows.
      list += "| " + linked(code(call), section) + " | " + code(row.name) + " | " +
              (no_args ? "none" : code(row.invoked.args)) + " | " + code(row.invoked.reply) +
              " |\n";
      continue;
    }
    if (not_offered(row)) {
      list += "| " + linked(code(facility_of(row.name)) + ": any method", section) + " | " +
              code(std::string(facility_of(row.name)) + ".<operation>") +
              " | | refused: not offered |\n";
      continue;
    }
    for (const Method& method : *all) {
      // The comparison is by address, which works because `row` refers to the same element of
      // api.rows that methods() took the pointer from.
      if (method.row != &row) continue;
      // The arguments can be worked out from the signature only for a forwarded method; one
      // written by hand may send something else.
      const bool forwarded = method.declared->body == Body::forwarded;
      list += "| " + linked(code(page_call(method)), section_of(sections, method)) + " | " +
              code(row.name) + " | " +
              (forwarded ? code(arguments_of(method)) : std::string("(written by hand)")) + " | " +
              code(method.reply) + " |\n";
    }
  }
  list +=
      "\n`Bytes` in a command's reply is `number[]`, or `Uint8Array<ArrayBuffer>` with the "
      "option\n`{ bytesAs: 'uint8array' }`. The types the table names, as "
      "`docs/bridge-api.d.ts` declares them\nin the namespace `VosselBridge`:\n\n```ts\n";
  for (const PageType& type : api.types) list += std::string(type.declaration) + "\n";
  for (const PageValueSet& set : api.value_sets) list += value_set_type(set) + "\n";
  list += "```\n\n";
  // Everything outside the markers is copied unchanged, together with both marker lines, so the
  // result can be split again.
  return std::string(parts->before) + list + std::string(parts->after);
}

Result<std::vector<std::string>> undocumented(const Api& api, std::string_view document) {
  auto all = methods(api);
  if (!all) return all.failure();
  // The parts are not used; the call is there to refuse a document whose markers are missing or
  // out of order, where the list could not be told from the prose.
  if (auto parts = split(document); !parts) return parts.failure();
  const auto sections = sections_of(document);
  std::vector<std::string> missing;
  for (const Operation& row : api.rows) {
    // These rows have no page methods, so the row itself is looked up: a command by its full name,
    // a facility not offered by the part before the dot.
    if (row.is_command() || not_offered(row)) {
      if (section_of(sections, row) == nullptr) {
        missing.push_back(std::string(row.name) + ": no section names `" +
                          std::string(row.is_command() ? row.name : facility_of(row.name)) + "`");
      }
      continue;
    }
    for (const Method& method : *all) {
      // Each method is looked up by itself, so a row with three methods can add up to three lines.
      if (method.row != &row || section_of(sections, method) != nullptr) continue;
      // The line quotes the text that was searched for. For a method set of a Store object it asks
      // for `set(` under a heading about the store object.
      missing.push_back(
          std::string(row.name) + ": no section names `" +
          (method.on_bridge() ? method.holder + "." : std::string()) + method.name + "(`" +
          (method.on_bridge() ? std::string()
                              : " under a heading about the " + lower(method.holder) + " object"));
    }
  }
  return missing;
}

}  // namespace vossel::page_api
