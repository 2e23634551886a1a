#include "lib/page_operations.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/json_scan.h"
#include "base/path_text.h"
#include "base/text.h"
#include "commands/offline_entries.h"
#include "commands/settings_store.h"

namespace vossel {

// Saves a store a while after its last change, for pages that loaded it with automatic saving.
// Lives on the store thread and is only touched there, its timers' handlers included.
class StoreAutosave {
 public:
  explicit StoreAutosave(asio::thread_pool& thread) : thread_(thread) {}

  // Saves `store` `delay` after now, unless another change moves the save on again first. A
  // failed automatic save has nobody to tell: the values stay in memory, and the next save
  // tries again.
  void schedule(SettingsStore& store, std::chrono::milliseconds delay) {
    auto& timer = timers_[&store];
    if (!timer) timer = std::make_unique<asio::steady_timer>(thread_);
    timer->expires_after(delay);  // cancels the save that was due before
    timer->async_wait([&store](const std::error_code& error) {
      if (!error) (void)store.save();
    });
  }

  // The store was saved by hand: a save due later has nothing more to write.
  void cancel(SettingsStore& store) {
    const auto found = timers_.find(&store);
    if (found != timers_.end()) found->second->cancel();
  }

  // Saves now every store whose save is still due.
  void save_due_now() {
    for (const auto& [store, timer] : timers_) {
      if (timer->cancel() > 0) (void)store->save();
    }
  }

 private:
  asio::thread_pool& thread_;
  // Stores live as long as the app, so their addresses name them for the whole run.
  std::map<SettingsStore*, std::unique_ptr<asio::steady_timer>> timers_;
};

namespace {

constexpr std::int64_t kMaxAutoSaveMilliseconds = 24 * 60 * 60 * 1000;

Reply json_reply(const nlohmann::json& value) {
  return Reply::value(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Reply done() {
  return Reply::value("null");
}

Reply reply_for(const Result<void>& outcome) {
  return outcome ? done() : Reply::message(outcome.error());
}

// Arguments ----------------------------------------------------------------------------------
// The same texts as the event arguments: the key is named, and the first bad key decides.

Result<const nlohmann::json*> required(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return fail("the arguments must be an object");
  const auto found = args.find(key);
  if (found == args.end()) return fail(std::string("missing required key ") + key);
  return &*found;
}

Result<std::string> required_text(const nlohmann::json& args, const char* key) {
  auto found = required(args, key);
  if (!found) return found.failure();
  if (!(*found)->is_string()) return fail(std::string("key ") + key + " must be a string");
  return (*found)->get<std::string>();
}

// An absent or null key reads as nothing.
const nlohmann::json* optional_value(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() || found->is_null() ? nullptr : &*found;
}

Result<std::vector<std::string>> text_list(const nlohmann::json& args, const char* key) {
  auto found = required(args, key);
  if (!found) return found.failure();
  const auto must = [&] {
    return fail(std::string("key ") + key + " must be an array of strings");
  };
  if (!(*found)->is_array()) return must();
  std::vector<std::string> texts;
  for (const auto& item : **found) {
    if (!item.is_string()) return must();
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// Store operations ---------------------------------------------------------------------------

// The keys that the app itself keeps in its settings file: a page's clear() or reset() of that
// file leaves them as they are, so that clearing a page's settings never forgets the download
// folder or the offline library.
constexpr std::string_view kAppSettingsKeys[] = {kDownloadFolderKey, kOfflineLibraryKey};

struct NamedStore {
  std::filesystem::path file;
  std::string name;
};

Result<NamedStore> store_named(PageCall& call) {
  auto name = required_text(call.args, "name");
  if (!name) return name.failure();
  auto folder = call.app.data_dir();
  if (!folder) return folder.failure();
  auto file = store_file_for_name(*folder, *name);
  if (!file) return file.failure();
  return NamedStore{std::move(*file), std::move(*name)};
}

// The store a page loaded (or the commands opened) in this run.
Result<SettingsStore*> loaded_store(PageCall& call) {
  auto named = store_named(call);
  if (!named) return named.failure();
  SettingsStore* store = call.app.existing_store(named->file);
  if (store == nullptr) return fail("The store " + named->name + " is not loaded; load it first");
  return store;
}

std::span<const std::string_view> kept_keys(PageCall& call, const SettingsStore& store) {
  auto folder = call.app.data_dir();
  if (folder && store.file() == *folder / kSettingsFileName) return kAppSettingsKeys;
  return {};
}

Result<std::string> store_key(const nlohmann::json& args) {
  auto key = required_text(args, "key");
  if (!key) return key.failure();
  if (key->size() > kMaxStoreKey) {
    return fail("key key must be at most " + std::to_string(kMaxStoreKey) + " bytes");
  }
  return key;
}

Result<std::optional<std::chrono::milliseconds>> auto_save(const nlohmann::json& args) {
  const nlohmann::json* value = optional_value(args, "autoSave");
  using Delay = std::optional<std::chrono::milliseconds>;
  if (value == nullptr || (value->is_boolean() && !value->get<bool>())) return Delay();
  if (!value->is_number_integer() || value->get<std::int64_t>() < 0 ||
      value->get<std::int64_t>() > kMaxAutoSaveMilliseconds) {
    return fail("key autoSave must be false or a whole number of milliseconds from 0 to " +
                std::to_string(kMaxAutoSaveMilliseconds));
  }
  return Delay(std::chrono::milliseconds(value->get<std::int64_t>()));
}

Result<const nlohmann::json*> defaults(const nlohmann::json& args) {
  const nlohmann::json* value = optional_value(args, "defaults");
  if (value != nullptr && !value->is_object()) return fail("key defaults must be an object");
  return value;
}

// Runs a change of a loaded store after its arguments have all been read, then schedules the
// automatic save the page asked for.
template <typename Change>
Reply change_store(PageCall& call, SettingsStore& store, Change change) {
  auto delay = auto_save(call.args);
  if (!delay) return Reply::message(delay.error());
  Reply reply = change();
  if (*delay && call.autosave != nullptr) call.autosave->schedule(store, **delay);
  return reply;
}

Reply store_load(PageCall& call) {
  auto named = store_named(call);
  if (!named) return Reply::message(named.error());
  auto initial = defaults(call.args);
  if (!initial) return Reply::message(initial.error());
  SettingsStore& store = call.app.store_for(named->file);
  return change_store(call, store, [&] {
    if (*initial != nullptr) store.set_absent(**initial);
    return json_reply({{"path", text::path_to_text(named->file)}});
  });
}

Reply store_get_store(PageCall& call) {
  auto named = store_named(call);
  if (!named) return Reply::message(named.error());
  if (call.app.existing_store(named->file) == nullptr) return json_reply(nullptr);
  return json_reply({{"path", text::path_to_text(named->file)}});
}

Reply store_set(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  auto key = store_key(call.args);
  if (!key) return Reply::message(key.error());
  auto value = required(call.args, "value");
  if (!value) return Reply::message(value.error());
  return change_store(call, **store, [&] {
    (*store)->set(*key, **value);
    return done();
  });
}

// The value under the key as a one-element array, or an empty array when the key is absent, so
// that a stored null stays apart from no value.
Reply store_get(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  auto key = store_key(call.args);
  if (!key) return Reply::message(key.error());
  return (*store)->read(*key, [](const nlohmann::json* value) {
    return json_reply(value == nullptr ? nlohmann::json::array() : nlohmann::json::array({*value}));
  });
}

Reply store_has(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  auto key = store_key(call.args);
  if (!key) return Reply::message(key.error());
  return json_reply((*store)->has(*key));
}

Reply store_delete(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  auto key = store_key(call.args);
  if (!key) return Reply::message(key.error());
  return change_store(call, **store, [&] { return json_reply((*store)->remove(*key)); });
}

Reply store_clear(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  return change_store(call, **store, [&] {
    (*store)->clear(kept_keys(call, **store));
    return done();
  });
}

Reply store_reset(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  auto initial = defaults(call.args);
  if (!initial) return Reply::message(initial.error());
  return change_store(call, **store, [&] {
    (*store)->reset(*initial != nullptr ? **initial : nlohmann::json::object(),
                    kept_keys(call, **store));
    return done();
  });
}

// The operations that read the whole store and give it back in one shape or another.
template <auto read>
Reply store_query(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  return json_reply(((**store).*read)());
}

Reply store_reload(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  (*store)->reload();
  return done();
}

Reply store_save(PageCall& call) {
  auto store = loaded_store(call);
  if (!store) return Reply::message(store.error());
  if (call.autosave != nullptr) call.autosave->cancel(**store);
  return reply_for((*store)->save());
}

// Path operations ----------------------------------------------------------------------------

struct Directory {
  std::string_view name;
  platform::Folder folder;
  // The app's own folder inside the standard one: the bundle identifier, then `below`.
  enum class Own { no, yes } own;
  std::string_view below;
};

constexpr Directory kDirectories[] = {
    {"appData", platform::Folder::user_data, Directory::Own::yes, ""},
    {"appConfig", platform::Folder::config, Directory::Own::yes, ""},
    {"appCache", platform::Folder::cache, Directory::Own::yes, ""},
    {"appLog", platform::Folder::state, Directory::Own::yes, "logs"},
    {"home", platform::Folder::home, Directory::Own::no, ""},
    {"download", platform::Folder::downloads, Directory::Own::no, ""},
    {"document", platform::Folder::documents, Directory::Own::no, ""},
    {"desktop", platform::Folder::desktop, Directory::Own::no, ""},
    {"music", platform::Folder::music, Directory::Own::no, ""},
    {"picture", platform::Folder::pictures, Directory::Own::no, ""},
    {"video", platform::Folder::videos, Directory::Own::no, ""},
    {"public", platform::Folder::public_share, Directory::Own::no, ""},
    {"temp", platform::Folder::temporary, Directory::Own::no, ""},
};

Reply path_resolve_directory(PageCall& call) {
  auto name = required_text(call.args, "directory");
  if (!name) return Reply::message(name.error());
  const auto found = std::find_if(std::begin(kDirectories), std::end(kDirectories),
                                  [&](const Directory& row) { return row.name == *name; });
  if (found == std::end(kDirectories)) {
    std::string known;
    for (const auto& row : kDirectories)
      known += (known.empty() ? "" : ", ") + std::string(row.name);
    return Reply::message("Unknown directory " + *name + "; known directories: " + known);
  }
  // The app's data folder is the one the commands keep their settings in, by the same rule.
  if (found->folder == platform::Folder::user_data) {
    auto folder = call.app.data_dir();
    if (!folder) return Reply::message(folder.error());
    return json_reply(text::path_to_text(*folder));
  }
  auto folder = call.app.folders().lookup(found->folder);
  if (!folder || folder->empty()) return Reply::message("unknown path");
  std::filesystem::path resolved = *folder;
  if (found->own == Directory::Own::yes) resolved /= call.app.identity().bundle_identifier;
  if (!found->below.empty()) resolved /= found->below;
  return json_reply(text::path_to_text(resolved));
}

Reply path_resolve(PageCall& call) {
  auto parts = text_list(call.args, "paths");
  if (!parts) return Reply::message(parts.error());
  std::error_code error;
  const auto working = std::filesystem::current_path(error);
  if (error) return Reply::message(store_error(error.value()));
  return json_reply(path_text::resolve(*parts, text::path_to_text(working)));
}

Reply path_join(PageCall& call) {
  auto parts = text_list(call.args, "paths");
  if (!parts) return Reply::message(parts.error());
  return json_reply(path_text::join(*parts));
}

// The operations that take one path and give text or a flag back.
template <auto transform>
Reply one_path(PageCall& call) {
  auto path = required_text(call.args, "path");
  if (!path) return Reply::message(path.error());
  return json_reply(transform(*path));
}

Reply path_basename(PageCall& call) {
  auto path = required_text(call.args, "path");
  if (!path) return Reply::message(path.error());
  std::optional<std::string> suffix;
  if (const nlohmann::json* ext = optional_value(call.args, "ext")) {
    if (!ext->is_string()) return Reply::message("key ext must be a string");
    suffix = ext->get<std::string>();
  }
  return json_reply(path_text::basename(*path, suffix));
}

const PageOperation kOperations[] = {
    {"store.load", Runs::worker_pool, store_load},
    {"store.get_store", Runs::worker_pool, store_get_store},
    {"store.set", Runs::worker_pool, store_set},
    {"store.get", Runs::worker_pool, store_get},
    {"store.has", Runs::worker_pool, store_has},
    {"store.delete", Runs::worker_pool, store_delete},
    {"store.clear", Runs::worker_pool, store_clear},
    {"store.reset", Runs::worker_pool, store_reset},
    {"store.keys", Runs::worker_pool, store_query<&SettingsStore::keys>},
    {"store.values", Runs::worker_pool, store_query<&SettingsStore::values>},
    {"store.entries", Runs::worker_pool, store_query<&SettingsStore::entries>},
    {"store.length", Runs::worker_pool, store_query<&SettingsStore::size>},
    {"store.reload", Runs::worker_pool, store_reload},
    {"store.save", Runs::worker_pool, store_save},
    {"path.resolve_directory", Runs::calling_thread, path_resolve_directory},
    {"path.resolve", Runs::calling_thread, path_resolve},
    {"path.normalize", Runs::calling_thread, one_path<path_text::normalize>},
    {"path.join", Runs::calling_thread, path_join},
    {"path.dirname", Runs::calling_thread, one_path<path_text::dirname>},
    {"path.extname", Runs::calling_thread, one_path<path_text::extname>},
    {"path.basename", Runs::calling_thread, path_basename},
    {"path.is_absolute", Runs::calling_thread, one_path<path_text::is_absolute>},
};

// Runs one operation to its reply; exceptions from libraries end as the reply's message.
void run_operation(App& app, const PageOperation& operation, Invocation& invocation,
                   StoreAutosave* autosave) {
  Reply reply = Reply::message("");
  try {
    Result<nlohmann::json> args = nlohmann::json();  // null: "the arguments must be an object"
    if (const auto* text = std::get_if<ArgsText>(&invocation.args)) {
      args = json_scan::parse_arguments(text->view());
    }
    if (args) {
      PageCall call{app, *args, autosave};
      reply = operation.run(call);
    } else {
      reply = Reply::message(args.error());
    }
  } catch (const std::exception& error) {
    reply = Reply::message(error.what());
  } catch (...) {
    reply = Reply::message("The operation failed unexpectedly");
  }
  invocation.responder.reply(std::move(reply));
}

}  // namespace

// The one thread on which the store operations and the automatic saves run. The pool is
// declared first so that it outlives the timers that use it.
struct PageOperations::StoreThread {
  asio::thread_pool thread{1};
  StoreAutosave autosave{thread};
};

PageOperations::PageOperations(App& app)
    : app_(app), store_thread_(std::make_unique<StoreThread>()) {}

PageOperations::~PageOperations() {
  save_pending();
  store_thread_->thread.join();
}

void PageOperations::save_pending() {
  std::promise<void> saved;
  auto done = saved.get_future();
  asio::post(store_thread_->thread, [this, &saved] {
    store_thread_->autosave.save_due_now();
    saved.set_value();
  });
  done.wait();
}

void PageOperations::handle(Invocation invocation) {
  const auto found =
      std::find_if(std::begin(kOperations), std::end(kOperations),
                   [&](const PageOperation& row) { return row.name == invocation.command; });
  if (found == std::end(kOperations)) {
    invocation.responder.reply(unknown_command(invocation.command));
    return;
  }
  if (found->runs == Runs::calling_thread) {
    run_operation(app_, *found, invocation, nullptr);
    return;
  }
  asio::post(store_thread_->thread,
             [this, operation = found, call = std::move(invocation)]() mutable {
               run_operation(app_, *operation, call, &store_thread_->autosave);
             });
}

}  // namespace vossel
