#pragma once
// The stores' operations, run on the one store thread in the order of arrival. Every operation
// but store.load and store.get_store works on a store the page has loaded, named by "name".
// Each decodes its arguments in the order the document lists them, with the store they name, so
// that the first missing or bad one decides the reply; a change then schedules the automatic
// save the page asked for with "autoSave".
//
// store.get and store.set, the calls a page makes most, are answered at once on the thread that
// handles them when the registry finds the store thread with nothing queued: the store loaded,
// the app's list of stores and the store's lock free at once, and the value small. Otherwise
// their at-once answer gives nullopt and the store thread runs them as any other operation.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/settings_store.h"
#include "facilities/stores.h"
#include "registry/call.h"

namespace vossel::handlers {

// The longest arguments of a store.set, and the most bytes of a value a store.get reads, that
// are answered at once on the main thread: a larger value is decoded, compared, told to the
// listeners or written on the store thread, so that it never holds up the window. A caller sees
// no difference but in time.
inline constexpr std::size_t kMaxStoreArgsAtOnce = 64 * 1024;

// `false`, like absence, leaves the store without automatic saves.
using AutoSave = std::optional<std::chrono::milliseconds>;

// The store that "name" names, loaded or not (store.get_store).
Result<NamedStore> decode_named(Call& call);

struct LoadArgs {
  NamedStore named;
  std::optional<ArgObject> defaults;
  AutoSave auto_save;
};
Result<LoadArgs> decode_load_args(Call& call);

// The loaded store that "name" names, and the change's automatic save (store.clear).
struct StoreArgs {
  SettingsStore* store;
  AutoSave auto_save;
};
Result<SettingsStore*> decode_loaded(Call& call);
Result<StoreArgs> decode_store_args(Call& call);

struct KeyArgs {
  SettingsStore* store;
  std::string key;
  AutoSave auto_save;
};
// store.get and store.has, which change nothing, read no "autoSave".
Result<KeyArgs> decode_key_args(Call& call);
Result<KeyArgs> decode_key_change_args(Call& call);

struct SetArgs {
  SettingsStore* store;
  std::string key;
  nlohmann::json value;
  AutoSave auto_save;
};
Result<SetArgs> decode_set_args(Call& call);

struct ResetArgs {
  SettingsStore* store;
  std::optional<ArgObject> defaults;
  AutoSave auto_save;
};
Result<ResetArgs> decode_reset_args(Call& call);

// A value the page gave, kept as a JSON document in the store, written as that document's text.
Reply stored_json(const nlohmann::json& value);

Reply store_load(Call& call);
Reply store_get_store(Call& call);
Reply store_set(Call& call);
Reply store_get(Call& call);
// At once, where they must never wait (see above).
std::optional<Reply> store_set_at_once(Call& call);
std::optional<Reply> store_get_at_once(Call& call);
Reply store_has(Call& call);
Reply store_delete(Call& call);
Reply store_clear(Call& call);
Reply store_reset(Call& call);
Reply store_keys(Call& call);
Reply store_values(Call& call);
Reply store_entries(Call& call);
Reply store_length(Call& call);
Reply store_reload(Call& call);
Reply store_save(Call& call);

}  // namespace vossel::handlers
