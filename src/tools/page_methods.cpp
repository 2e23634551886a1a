/*
 * Turns registry rows into a flat, checked list of page methods, and renders a method's parameters
 * and argument object as text. Each row goes through one of two paths: a command or a row that is
 * not offered is checked and yields nothing, while any other row has its signatures parsed,
 * checked and, for a set of values, multiplied. The first failure ends the walk and is passed up
 * with the row's name. The rendering functions below take their methods as already checked, so
 * they belong after a successful pass.
 */
#include "tools/page_methods.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "registry/handlers.h"
#include "tools/page_text.h"

namespace vossel::page_api {
namespace {

// The reason continues the sentence after the row's name, so callers pass a fragment such as "has
// no page method", not a sentence of its own.
Failure row_failure(const Operation& row, const std::string& reason) {
  return fail("the registry's row " + std::string(row.name) + " " + reason);
}

// The pointer leads into the vector that api owns, so it must not outlive api. An unknown type
// gives null, which check_params turns into a failure.
const PageValueSet* value_set(const Api& api, std::string_view type) {
  for (const auto& set : api.value_sets) {
    if (set.type == type) return &set;
  }
  return nullptr;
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
    // This alone keeps a rest parameter last, so the optional_seen test need not know about rest:
    // (a, b?, ...c) passes, (a, ...b, c) fails here.
    if (param.presence == Param::Presence::rest && i + 1 != method.params.size()) {
      return fail("a rest parameter before others");
    }
    if (param.presence == Param::Presence::required && optional_seen) {
      return fail("a required parameter after an optional one");
    }
    if (param.presence == Param::Presence::optional) optional_seen = true;
    for (std::size_t j = 0; j < i; ++j) {
      if (method.params[j].name == param.name) return fail("two parameters named " + param.name);
    }
  }
  // arguments_of takes params.front() without looking, and relies on this count.
  if (page.sends == Sends::whole && method.params.size() != 1) {
    return fail("the whole argument object in other than one parameter");
  }
  // The "*" and Sends::each_value must come together: either one alone fails. The set is looked up
  // here so that add_each_value can dereference the result without a null test.
  const bool each = page.sends == Sends::each_value;
  if (each != each_name || (each && (!method.params.empty() || !identifier(page.each_key) ||
                                     value_set(api, page.each_set) == nullptr))) {
    return fail(
        "a method for each value of a set, which needs a \"*\" in its name, no parameters, a key "
        "and a known set of values");
  }
  return {};
}

// A row that a page reaches without a method of its own: a facility not offered, which names
// the whole facility, or a command, which invoke calls with its declared types.
Result<void> check_row_without_methods(const Operation& row) {
  const auto pages = row.page_methods();
  // Tested before the command rules, so a row that nobody may call is held to these rules even if
  // it is a command too.
  if (not_offered(row)) {
    if (!row.name.ends_with(".*") || !pages.empty() || !row.invoked.reply.empty()) {
      return row_failure(row,
                         "is not offered, so it must name a whole facility (\"image.*\") "
                         "and have no page method");
    }
    return {};
  }
  if (!pages.empty() || row.invoked.args.empty() || row.invoked.reply.empty()) {
    return row_failure(row,
                       "is a command: it needs its argument and reply types for invoke, "
                       "and no page method");
  }
  // Only the whole word counts: "Bytes[]" needs a row that carries bytes, "BytesLeft" does not.
  // The check runs one way; a row that carries bytes may leave the word out.
  if (has_word(row.invoked.reply, kBytesWord) && row.reply != ReplyKind::bytes) {
    return row_failure(row, "writes Bytes in its reply but does not carry bytes");
  }
  return {};
}

// The method that `page` declares, checked, its name as declared: with a "*" where a method
// declared for each value of a set puts the value.
Result<Method> declared_method(const Api& api, const Operation& row, const PageMethod& page) {
  const std::string signature(page.signature);
  auto parsed = parse_signature(page.signature);
  if (!parsed) {
    return row_failure(row,
                       "declares the page method \"" + signature + "\" with " + parsed.error());
  }
  // A signature without a place takes it from the row's name, so "window.inner_size" becomes
  // "window.innerSize".
  const std::string place = parsed->place.empty() ? own_method(row.name) : parsed->place;
  const auto dot = place.find('.');
  Method method;
  method.row = &row;
  method.declared = &page;
  // Without a dot, min turns npos into the full length: the holder is all of place and the name
  // stays empty, which the identifier test below refuses.
  method.holder = place.substr(0, std::min(dot, place.size()));
  method.name = dot == std::string::npos ? std::string() : place.substr(dot + 1);
  method.generics = std::move(parsed->generics);
  method.params = std::move(parsed->params);
  method.reply = std::move(parsed->reply);
  const auto star = method.name.find('*');
  const bool each_name = star != std::string::npos;
  // One "*" is taken out of a copy before the test, so "on*" is judged as "on". A bare "*" leaves
  // nothing and fails, as does a second "*" or a further dot.
  if (!identifier(method.holder) ||
      !identifier(each_name ? std::string(method.name).erase(star, 1) : method.name)) {
    return row_failure(row, "declares the page method \"" + signature +
                                "\", whose holder or name is no identifier");
  }
  // Holds only for forwarded bodies; a method with another kind of body may sit on a different
  // holder than its row's facility.
  if (page.body == Body::forwarded && method.holder != facility_of(row.name)) {
    return row_failure(row,
                       "forwards from \"" + signature + "\", which is not on its own facility");
  }
  if (auto checked = check_params(api, page, method, each_name); !checked) {
    return row_failure(row, "declares \"" + signature + "\" with " + checked.error());
  }
  return method;
}

// A method declared for each value of a set, once for each value, its "*" replaced by it.
Result<void> add_each_value(const Api& api, const Method& declared, std::vector<Method>& found) {
  // Needs a method that passed check_params: the name then has its "*" and the set exists.
  const auto star = declared.name.find('*');
  for (const std::string_view value : value_set(api, declared.declared->each_set)->values) {
    Method one = declared;
    one.name = std::string(declared.name).replace(star, 1, value);
    one.value = std::string(value);
    // declared_method tested the name without its "*", so the value itself is first tested here:
    // "on*" with "a-b" would give "on-b" preceded by "a", no identifier.
    if (!identifier(one.name)) {
      return row_failure(*declared.row, "declares \"" + std::string(declared.declared->signature) +
                                            "\" for the value \"" + std::string(value) +
                                            "\", which makes no identifier");
    }
    found.push_back(std::move(one));
  }
  return {};
}

Result<std::vector<Method>> methods_of(const Api& api, const Operation& row) {
  std::vector<Method> found;
  // These rows succeed with an empty list, which callers must not take for a failure.
  if (not_offered(row) || row.is_command()) {
    if (auto checked = check_row_without_methods(row); !checked) return checked.failure();
    return found;
  }
  if (row.page_methods().empty()) {
    return row_failure(row, "has no page method: declare what a page calls to reach it");
  }
  for (const PageMethod& page : row.page_methods()) {
    auto method = declared_method(api, row, page);
    if (!method) return method.failure();
    if (page.sends != Sends::each_value) {
      found.push_back(std::move(*method));
    } else if (auto added = add_each_value(api, *method, found); !added) {
      return added.failure();
    }
  }
  return found;
}

}  // namespace

// Only the value sets are held by the Api itself; the spans refer to storage elsewhere that has to
// outlive it.
Api from_registry() {
  return Api{operations(), page_types(), page_value_sets(), handlers::kOpenableUrlPrefixes};
}

// The case of the first letter is the whole distinction: "window" is on the bridge, "Store" is
// not. The cast keeps islower defined for negative chars.
bool Method::on_bridge() const {
  return !holder.empty() && std::islower(static_cast<unsigned char>(holder.front()));
}

Result<std::vector<Method>> methods(const Api& api) {
  std::vector<Method> all;
  // Shared by all rows, since two methods with the same holder and name would collide on the page
  // whichever rows declare them.
  std::set<std::string> paths;
  for (const Operation& row : api.rows) {
    auto found = methods_of(api, row);
    if (!found) return found.failure();
    for (Method& method : *found) {
      // The path is built before the move below, which may empty the holder and name.
      if (!paths.insert(method.holder + "." + method.name).second) {
        return row_failure(row, "declares " + method.holder + "." + method.name +
                                    ", which another row declares too");
      }
      all.push_back(std::move(method));
    }
  }
  return all;
}

bool not_offered(const Operation& row) {
  return row.callers == Callers::nobody;
}

// A name without a dot comes back whole, as find's npos makes substr run to the end. The view
// shares the storage of name.
std::string_view facility_of(std::string_view name) {
  return name.substr(0, name.find('.'));
}

std::vector<std::string> bridge_facilities(const std::vector<Method>& methods) {
  std::vector<std::string> facilities;
  for (const Method& method : methods) {
    // A linear search instead of a sorted set, so that the facilities keep the order in which they
    // first appear.
    if (method.on_bridge() &&
        std::find(facilities.begin(), facilities.end(), method.holder) == facilities.end()) {
      facilities.push_back(method.holder);
    }
  }
  return facilities;
}

// Adds one entry per row without removing repeats. "image.*" gives "image".
std::vector<std::string> not_offered_facilities(const Api& api) {
  std::vector<std::string> facilities;
  for (const Operation& row : api.rows) {
    if (not_offered(row)) facilities.emplace_back(facility_of(row.name));
  }
  return facilities;
}

// A whole argument goes out as the bare parameter name; a method of a set sends its key with the
// quoted value, as in { key: 'value' }; the others use shorthand properties, so a and b give { a,
// b }.
std::string arguments_of(const Method& method) {
  if (method.declared->sends == Sends::whole) return method.params.front().name;
  if (method.value) {
    return "{ " + std::string(method.declared->each_key) + ": " + js_string(*method.value) + " }";
  }
  if (method.params.empty()) return "{}";
  std::string args;
  for (const Param& param : method.params) args += (args.empty() ? "" : ", ") + param.name;
  return "{ " + args + " }";
}

// For a required string a and an optional number b this gives "(a, b)" untyped and "(a: string,
// b?: number)" typed. The dots of a rest parameter are written in both forms, as they are
// JavaScript too.
std::string parameters_of(const Method& method, Typed typed) {
  std::string list;
  for (const Param& param : method.params) {
    if (!list.empty()) list += ", ";
    if (param.presence == Param::Presence::rest) list += "...";
    list += param.name;
    if (typed == Typed::no) continue;
    if (param.presence == Param::Presence::optional) list += "?";
    list += ": " + param.type;
  }
  return "(" + list + ")";
}

}  // namespace vossel::page_api
