#include "registry/handlers/stores.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "facilities/stores.h"

namespace vossel::handlers {
namespace {

Result<std::string> store_key(Call& call) {
  auto key = call.args.operation_text("key");
  if (!key) return key.failure();
  if (key->size() > kMaxStoreKey) {
    return call.args.refuse("key", "must be at most " + std::to_string(kMaxStoreKey) + " bytes");
  }
  return key;
}

// `false`, like absence, leaves the store without automatic saves.
Result<std::optional<std::chrono::milliseconds>> auto_save(Call& call) {
  using Delay = std::optional<std::chrono::milliseconds>;
  static const std::string kWanted = "false or a whole number of milliseconds from 0 to " +
                                     std::to_string(kMaxAutoSaveMilliseconds);
  auto delay = call.args.optional_whole_number(
      "autoSave", {0, kMaxAutoSaveMilliseconds, kWanted, FalseMeans::not_given});
  if (!delay) return delay.failure();
  if (!*delay) return Delay();
  return Delay(std::chrono::milliseconds(**delay));
}

// Runs a change of a loaded store after its arguments have all been read, then schedules the
// automatic save the page asked for.
template <typename Change>
Reply change_store(Call& call, SettingsStore& store, Change change) {
  auto delay = auto_save(call);
  if (!delay) return refuse(delay.failure());
  Reply reply = change();
  StoreAutosave* autosave = call.autosave();
  if (*delay && autosave != nullptr) autosave->schedule(store, **delay);
  return reply;
}

}  // namespace

Result<SettingsStore*> loaded(Call& call) {
  auto name = call.args.operation_text("name");
  if (!name) return name.failure();
  return loaded_store(call.app, std::move(*name));
}

Reply store_load(Call& call) {
  auto name = call.args.operation_text("name");
  if (!name) return refuse(name.failure());
  auto named = store_named(call.app, std::move(*name));
  if (!named) return refuse(named.failure());
  auto initial = call.args.optional_object("defaults");
  if (!initial) return refuse(initial.failure());
  SettingsStore& store = call.app.store_for(named->file);
  return change_store(call, store, [&] {
    if (*initial) store.set_absent((*initial)->json());
    return json_reply({{"path", text::path_to_text(named->file)}});
  });
}

Reply store_get_store(Call& call) {
  auto name = call.args.operation_text("name");
  if (!name) return refuse(name.failure());
  auto named = store_named(call.app, std::move(*name));
  if (!named) return refuse(named.failure());
  if (call.app.existing_store(named->file) == nullptr) return json_reply(nullptr);
  return json_reply({{"path", text::path_to_text(named->file)}});
}

Reply store_set(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  auto key = store_key(call);
  if (!key) return refuse(key.failure());
  auto value = call.args.value("value");
  if (!value) return refuse(value.failure());
  return change_store(call, **store, [&] {
    (*store)->set(*key, *value);
    return done();
  });
}

// The value under the key as a one-element array, or an empty array when the key is absent, so
// that a stored null stays apart from no value.
Reply store_get(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  auto key = store_key(call);
  if (!key) return refuse(key.failure());
  return (*store)->read(*key, [](const nlohmann::json* value) {
    return json_reply(value == nullptr ? nlohmann::json::array() : nlohmann::json::array({*value}));
  });
}

Reply store_has(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  auto key = store_key(call);
  if (!key) return refuse(key.failure());
  return json_reply((*store)->has(*key));
}

Reply store_delete(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  auto key = store_key(call);
  if (!key) return refuse(key.failure());
  return change_store(call, **store, [&] { return json_reply((*store)->remove(*key)); });
}

Reply store_clear(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  return change_store(call, **store, [&] {
    (*store)->clear(kept_keys(call.app, **store));
    return done();
  });
}

Reply store_reset(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  auto initial = call.args.optional_object("defaults");
  if (!initial) return refuse(initial.failure());
  static const nlohmann::json kNoDefaults = nlohmann::json::object();
  return change_store(call, **store, [&] {
    (*store)->reset(*initial ? (*initial)->json() : kNoDefaults, kept_keys(call.app, **store));
    return done();
  });
}

Reply store_reload(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  (*store)->reload();
  return done();
}

Reply store_save(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  if (StoreAutosave* autosave = call.autosave()) autosave->cancel(**store);
  return outcome((*store)->save());
}

}  // namespace vossel::handlers
