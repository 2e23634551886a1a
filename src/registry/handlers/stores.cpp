#include "registry/handlers/stores.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/text.h"

namespace vossel::handlers {
namespace {

Result<std::string> store_key(ArgsReader& args) {
  auto key = args.operation_text("key");
  if (!key) return key.failure();
  if (key->size() > kMaxStoreKey) {
    return args.refuse("key", "must be at most " + std::to_string(kMaxStoreKey) + " bytes");
  }
  return key;
}

Result<AutoSave> auto_save(ArgsReader& args) {
  static const std::string kWanted = "false or a whole number of milliseconds from 0 to " +
                                     std::to_string(kMaxAutoSaveMilliseconds);
  auto delay = args.optional_whole_number(
      "autoSave", {0, kMaxAutoSaveMilliseconds, kWanted, FalseMeans::not_given});
  if (!delay) return delay.failure();
  if (!*delay) return AutoSave();
  return AutoSave(std::chrono::milliseconds(**delay));
}

// A change's arguments with its automatic save, which every change reads last.
template <typename Args>
Result<Args> with_auto_save(Args args, ArgsReader& reader) {
  auto delay = auto_save(reader);
  if (!delay) return delay.failure();
  args.auto_save = *delay;
  return args;
}

// Schedules the automatic save that a change asked for: on the store thread itself, or handed to
// it by a change answered at once, since its timers are only touched there.
void schedule(Call& call, SettingsStore& store, const AutoSave& delay) {
  if (!delay) return;
  if (StoreAutosave* autosave = call.autosave()) {
    autosave->schedule(store, *delay);
  } else if (auto* beside = std::get_if<BesideStoreThread>(&call.runner)) {
    beside->autosave.schedule_from_any_thread(store, *delay);
  }
}

Result<KeyArgs> key_args_of(Call& call, SettingsStore* store) {
  auto key = store_key(call.args);
  if (!key) return key.failure();
  return KeyArgs{store, std::move(*key), std::nullopt};
}

Result<SetArgs> set_args_of(Call& call, SettingsStore* store) {
  auto read = key_args_of(call, store);
  if (!read) return read.failure();
  auto value = call.args.value("value");
  if (!value) return value.failure();
  return with_auto_save(SetArgs{read->store, std::move(read->key), std::move(*value), {}},
                        call.args);
}

// The loaded store that "name" names, found without waiting; a failure of the name itself; or a
// null store when the app's list of stores is busy or holds no such store, which the store
// thread then tells apart (its "not loaded" must not overtake a store.load still queued). The
// name is resolved exactly as on the store thread, links in the data folder included: a few
// lookups of names the system keeps in memory, never a file's content, and no answer here may
// name another file than the store thread would.
Result<SettingsStore*> loaded_at_once(Call& call) {
  auto name = call.args.operation_text("name");
  if (!name) return name.failure();
  auto named = store_named(call.app, std::move(*name));
  if (!named) return named.failure();
  return call.app.existing_store(named->file, Wait::never);
}

// Whether writing the value takes so little that the main thread may do it: at most `budget`
// bytes of strings and members, counted until the budget is spent, so that a large value is
// known large after a few of its elements.
bool small_value(const nlohmann::json& value, std::size_t& budget) {
  const std::size_t cost = 1 + (value.is_string() ? value.get_ref<const std::string&>().size() : 0);
  if (cost > budget) return false;
  budget -= cost;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key.size() > budget) return false;
      budget -= key.size();
      if (!small_value(member, budget)) return false;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!small_value(element, budget)) return false;
    }
  }
  return true;
}

// The value under the key as a one-element array, or an empty array when the key is absent, so
// that a stored null stays apart from no value.
Reply value_or_none(const nlohmann::json* value) {
  return written([&](JsonWriter& json) {
    json.begin_array();
    if (value != nullptr) json.json_text(stored_json(*value).body);
    json.end_array();
  });
}

// {"path": <the store's file>}, which a page's store object keeps.
Reply store_path(const NamedStore& named) {
  return written([&](JsonWriter& json) {
    json.begin_object().key("path").string(text::path_to_text(named.file)).end_object();
  });
}

}  // namespace

Result<NamedStore> decode_named(Call& call) {
  auto name = call.args.operation_text("name");
  if (!name) return name.failure();
  return store_named(call.app, std::move(*name));
}

Result<LoadArgs> decode_load_args(Call& call) {
  auto named = decode_named(call);
  if (!named) return named.failure();
  auto defaults = call.args.optional_object("defaults");
  if (!defaults) return defaults.failure();
  return with_auto_save(LoadArgs{std::move(*named), std::move(*defaults), {}}, call.args);
}

Result<SettingsStore*> decode_loaded(Call& call) {
  auto name = call.args.operation_text("name");
  if (!name) return name.failure();
  return loaded_store(call.app, std::move(*name));
}

Result<StoreArgs> decode_store_args(Call& call) {
  return and_then(decode_loaded(call), [&](SettingsStore* store) {
    return with_auto_save(StoreArgs{store, std::nullopt}, call.args);
  });
}

Result<KeyArgs> decode_key_args(Call& call) {
  return and_then(decode_loaded(call),
                  [&](SettingsStore* store) { return key_args_of(call, store); });
}

Result<KeyArgs> decode_key_change_args(Call& call) {
  return and_then(decode_key_args(call),
                  [&](KeyArgs args) { return with_auto_save(std::move(args), call.args); });
}

Result<SetArgs> decode_set_args(Call& call) {
  return and_then(decode_loaded(call),
                  [&](SettingsStore* store) { return set_args_of(call, store); });
}

Result<ResetArgs> decode_reset_args(Call& call) {
  auto store = decode_loaded(call);
  if (!store) return store.failure();
  auto defaults = call.args.optional_object("defaults");
  if (!defaults) return defaults.failure();
  return with_auto_save(ResetArgs{*store, std::move(*defaults), {}}, call.args);
}

Reply stored_json(const nlohmann::json& value) {
  return written([&](JsonWriter& json) {
    json.json_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
}

Reply store_load(Call& call) {
  return answer(and_then(decode_load_args(call), [&](LoadArgs args) -> Result<Reply> {
    SettingsStore& store = call.app.store_for(args.named.file);
    if (args.defaults) store.set_absent(args.defaults->json());
    schedule(call, store, args.auto_save);
    return store_path(args.named);
  }));
}

Reply store_get_store(Call& call) {
  return answer(and_then(decode_named(call), [&](NamedStore named) -> Result<Reply> {
    return call.app.existing_store(named.file) == nullptr ? done() : store_path(named);
  }));
}

Reply store_set(Call& call) {
  return answer(and_then(decode_set_args(call), [&](SetArgs args) -> Result<Reply> {
    args.store->set(args.key, args.value);
    schedule(call, *args.store, args.auto_save);
    return done();
  }));
}

std::optional<Reply> store_set_at_once(Call& call) {
  const auto* text = std::get_if<ArgsText>(&call.invocation.args);
  if (text == nullptr || text->view().size() > kMaxStoreArgsAtOnce) return std::nullopt;
  auto store = loaded_at_once(call);
  if (store && *store == nullptr) return std::nullopt;
  auto args =
      and_then(std::move(store), [&](SettingsStore* found) { return set_args_of(call, found); });
  if (!args) return refuse(args.failure());
  if (!args->store->set_if_free(args->key, std::move(args->value))) return std::nullopt;
  schedule(call, *args->store, args->auto_save);
  return done();
}

Reply store_get(Call& call) {
  return answer(and_then(decode_key_args(call), [](KeyArgs args) -> Result<Reply> {
    return args.store->read(args.key, value_or_none);
  }));
}

std::optional<Reply> store_get_at_once(Call& call) {
  auto store = loaded_at_once(call);
  if (store && *store == nullptr) return std::nullopt;
  auto args =
      and_then(std::move(store), [&](SettingsStore* found) { return key_args_of(call, found); });
  if (!args) return refuse(args.failure());
  auto reply = args->store->read_if_free(args->key, [](const nlohmann::json* value) {
    std::size_t budget = kMaxStoreArgsAtOnce;
    return value == nullptr || small_value(*value, budget) ? std::optional(value_or_none(value))
                                                           : std::nullopt;
  });
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

Reply store_has(Call& call) {
  return answer(and_then(decode_key_args(call), [](KeyArgs args) -> Result<Reply> {
    return boolean(args.store->has(args.key));
  }));
}

Reply store_delete(Call& call) {
  return answer(and_then(decode_key_change_args(call), [&](KeyArgs args) -> Result<Reply> {
    const bool removed = args.store->remove(args.key);
    schedule(call, *args.store, args.auto_save);
    return boolean(removed);
  }));
}

Reply store_clear(Call& call) {
  return answer(and_then(decode_store_args(call), [&](StoreArgs args) -> Result<Reply> {
    args.store->clear(kept_keys(call.app, *args.store));
    schedule(call, *args.store, args.auto_save);
    return done();
  }));
}

Reply store_reset(Call& call) {
  static const nlohmann::json kNoDefaults = nlohmann::json::object();
  return answer(and_then(decode_reset_args(call), [&](ResetArgs args) -> Result<Reply> {
    args.store->reset(args.defaults ? args.defaults->json() : kNoDefaults,
                      kept_keys(call.app, *args.store));
    schedule(call, *args.store, args.auto_save);
    return done();
  }));
}

Reply store_keys(Call& call) {
  return answer(and_then(decode_loaded(call), [](SettingsStore* store) -> Result<Reply> {
    return written([&](JsonWriter& json) {
      json.begin_array();
      for (const std::string& key : store->keys()) json.string(key);
      json.end_array();
    });
  }));
}

Reply store_values(Call& call) {
  return answer(and_then(decode_loaded(call), [](SettingsStore* store) -> Result<Reply> {
    return stored_json(store->values());
  }));
}

Reply store_entries(Call& call) {
  return answer(and_then(decode_loaded(call), [](SettingsStore* store) -> Result<Reply> {
    return stored_json(store->entries());
  }));
}

Reply store_length(Call& call) {
  return answer(and_then(decode_loaded(call), [](SettingsStore* store) -> Result<Reply> {
    return number(static_cast<std::int64_t>(store->size()));
  }));
}

Reply store_reload(Call& call) {
  return answer(and_then(decode_loaded(call), [](SettingsStore* store) -> Result<Reply> {
    store->reload();
    return done();
  }));
}

Reply store_save(Call& call) {
  return answer(and_then(decode_loaded(call), [&](SettingsStore* store) {
    if (StoreAutosave* autosave = call.autosave()) autosave->cancel(*store);
    return store->save();
  }));
}

}  // namespace vossel::handlers
