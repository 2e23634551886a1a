#include "registry/registry.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/json_writer.h"
#include "base/path_text.h"
#include "base/text.h"
#include "facilities/stores.h"
#include "registry/handlers.h"
#include "registry/updater_worker.h"

namespace vossel {
namespace {

using handlers::none;

constexpr DeclaredArg kWriteArgs[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};

// Shorthands for the table: who calls, where it runs, how its arguments read and its reply goes.
constexpr Operation command(std::string_view name, Runs runs, Reply (*run)(Call&),
                            std::span<const DeclaredArg> args = none(),
                            ReplyKind reply = ReplyKind::value) {
  return Operation{name,   Callers::permitted_pages, runs, args, ArgTexts::command, reply, run,
                   nullptr};
}

constexpr Operation operation(std::string_view name, Runs runs, Reply (*run)(Call&)) {
  return Operation{
      name,   Callers::permitted_pages, runs, none(), ArgTexts::operation, ReplyKind::value, run,
      nullptr};
}

constexpr Operation streamed(std::string_view name, Result<FileDescriptor> (*open)(Call&)) {
  return Operation{name,
                   Callers::permitted_pages,
                   Runs::main_thread,
                   none(),
                   ArgTexts::operation,
                   ReplyKind::lines,
                   nullptr,
                   open};
}

// Images, menus, tray icons and resources are not offered: every operation of theirs is refused
// like any other the permission rule does not grant.
constexpr Operation not_offered(std::string_view facility_pattern) {
  return Operation{facility_pattern,    Callers::nobody,  Runs::main_thread, none(),
                   ArgTexts::operation, ReplyKind::value, nullptr,           nullptr};
}

// Shorthands for the page's parameters: `name: type`, `name?: type`, `...name: type`, the whole
// argument object, and a method for each value of a set.
constexpr PageParam required(std::string_view name, std::string_view type) {
  return {name, type, Given::required};
}
constexpr PageParam optional(std::string_view name, std::string_view type) {
  return {name, type, Given::optional};
}
constexpr PageParam rest(std::string_view name, std::string_view type) {
  return {name, type, Given::rest};
}
constexpr PageParam whole(std::string_view name, std::string_view type) {
  return {name, type, Given::whole};
}
constexpr PageParam each(std::string_view key, std::string_view value_set) {
  return {{}, value_set, Given::each_value, key};
}

using namespace handlers;
constexpr auto kMain = Runs::main_thread;
constexpr auto kPool = Runs::worker_pool;
constexpr auto kStore = Runs::store_thread;
constexpr auto kUpdater = Runs::updater;

// The TypeScript types that the rows name are in page_api.cpp. A store's operations are methods
// of the store object that store.load gives, which adds the store's name to every call.
constexpr Operation kOperations[] = {
    // The commands.
    command("get_download_folder", kPool, get_download_folder_command)
        .invoked_as("NoArgs", "string"),
    command("pick_download_folder", kPool, pick_download_folder_command)
        .invoked_as("NoArgs", "string | null"),
    command("write_download_file", kPool, write_download_file_command, kWriteArgs, ReplyKind::bytes)
        .invoked_as("{ filename: string; bytes: ByteArray }", "string"),
    command("list_download_folder_files", kPool, list_download_folder_files_command)
        .invoked_as("NoArgs", "DownloadFolderFile[]"),
    command("register_offline_download", kPool, register_offline_download_command)
        .invoked_as("{ entry: OfflineDownloadEntry }", "null"),
    command("sync_offline_downloads", kPool, sync_offline_downloads_command)
        .invoked_as("{ entries: OfflineDownloadEntry[] }", "null"),
    command("get_offline_library", kPool, get_offline_library_command)
        .invoked_as("NoArgs", "OfflineLibraryItem[]"),
    command("read_local_file_for_upload", kPool, read_local_file_for_upload_command, none(),
            ReplyKind::bytes)
        .invoked_as("{ path: string }", "LocalFilePayload<Bytes>"),
    command("start_file_drag", kMain, start_file_drag_command)
        .invoked_as("{ path: string }", "null"),
    // Stores.
    operation("store.load", kStore, store_load)
        .written_by_hand("store.load",
                         {required("name", "string"), optional("options", "StoreOptions | null")},
                         "Store"),
    operation("store.get_store", kStore, store_get_store)
        .written_by_hand("store.getStore", {required("name", "string")}, "Store | null"),
    operation("store.set", kStore, store_set)
        .written_by_hand("Store.set", {required("key", "string"), required("value", "unknown")},
                         "null"),
    operation("store.get", kStore, store_get)
        .written_by_hand("Store.get", {required("key", "string")}, "JsonValue | undefined"),
    operation("store.has", kStore, store_has)
        .written_by_hand("Store.has", {required("key", "string")}, "boolean"),
    operation("store.delete", kStore, store_delete)
        .written_by_hand("Store.delete", {required("key", "string")}, "boolean"),
    operation("store.clear", kStore, store_clear).written_by_hand("Store.clear", {}, "null"),
    operation("store.reset", kStore, store_reset).written_by_hand("Store.reset", {}, "null"),
    operation("store.keys", kStore, store_keys).written_by_hand("Store.keys", {}, "string[]"),
    operation("store.values", kStore, store_values)
        .written_by_hand("Store.values", {}, "JsonValue[]"),
    operation("store.entries", kStore, store_entries)
        .written_by_hand("Store.entries", {}, "[string, JsonValue][]"),
    operation("store.length", kStore, store_length).written_by_hand("Store.length", {}, "number"),
    operation("store.reload", kStore, store_reload).written_by_hand("Store.reload", {}, "null"),
    operation("store.save", kStore, store_save).written_by_hand("Store.save", {}, "null"),
    // Events: the page's one stream carries every listener's events, a store's changes among them.
    streamed("event.stream", event_stream)
        .written_by_hand("event.listen<T = unknown>",
                         {required("name", "string"), required("handler", "EventHandler<T>")},
                         "UnlistenFn")
        .written_by_hand("event.once<T = unknown>",
                         {required("name", "string"), required("handler", "EventHandler<T>")},
                         "UnlistenFn")
        .written_by_hand(
            "Store.onChange",
            {required("handler", "(key: string, value: JsonValue | undefined) => void")},
            "UnlistenFn")
        .written_by_hand("Store.onKeyChange",
                         {required("key", "string"),
                          required("handler", "(value: JsonValue | undefined) => void")},
                         "UnlistenFn"),
    operation("event.emit", kMain, event_emit)
        .forwarded_by("event.emit",
                      {required("name", "string").as("event"), optional("payload", "unknown")},
                      "null"),
    operation("event.emit_to", kMain, event_emit_to)
        .forwarded_by("event.emitTo",
                      {required("target", "string"), required("name", "string").as("event"),
                       optional("payload", "unknown")},
                      "null"),
    // The app.
    operation("app.version", kMain, app_version).forwarded_by("app.version", {}, "string"),
    operation("app.name", kMain, app_name).forwarded_by("app.name", {}, "string"),
    operation("app.shell_version", kMain, app_shell_version)
        .forwarded_by("app.shellVersion", {}, "string"),
    operation("app.identifier", kMain, app_identifier).forwarded_by("app.identifier", {}, "string"),
    operation("app.bundle_type", kMain, app_bundle_type)
        .forwarded_by("app.bundleType", {}, "'deb' | 'archive' | null"),
    operation("app.register_listener", kMain, app_register_listener)
        .written_by_hand(
            "app.registerListener",
            {required("event", "AppEvent"), required("handler", "(payload: null) => void")},
            "number"),
    operation("app.remove_listener", kMain, app_remove_listener)
        .written_by_hand("app.removeListener", {required("id", "number")}, "null"),
    operation("app.supports_multiple_windows", kMain, app_supports_multiple_windows)
        .forwarded_by("app.supportsMultipleWindows", {}, "boolean"),
    // Paths.
    operation("path.resolve_directory", kMain, path_resolve_directory)
        .forwarded_by("path.resolveDirectory", {required("directory", "Directory")}, "string")
        .forwarded_by("path.*Dir", {each("directory", "Directory")}, "string"),
    operation("path.resolve", kMain, path_resolve)
        .forwarded_by("path.resolve", {rest("paths", "string[]")}, "string"),
    operation("path.normalize", kMain, path_normalize)
        .forwarded_by("path.normalize", {required("path", "string")}, "string"),
    operation("path.join", kMain, path_join)
        .forwarded_by("path.join", {rest("paths", "string[]")}, "string"),
    operation("path.dirname", kMain, path_dirname)
        .forwarded_by("path.dirname", {required("path", "string")}, "string"),
    operation("path.extname", kMain, path_extname)
        .forwarded_by("path.extname", {required("path", "string")}, "string"),
    operation("path.basename", kMain, path_basename)
        .forwarded_by("path.basename",
                      {required("path", "string"), optional("ext", "string | null")}, "string"),
    operation("path.is_absolute", kMain, path_is_absolute)
        .forwarded_by("path.isAbsolute", {required("path", "string")}, "boolean"),
    // The calling window.
    operation("window.start_dragging", kMain, window_start_dragging)
        .forwarded_by("window.startDragging", {}, "null"),
    operation("window.minimize", kMain, window_minimize)
        .forwarded_by("window.minimize", {}, "null"),
    operation("window.maximize", kMain, window_maximize)
        .forwarded_by("window.maximize", {}, "null"),
    operation("window.unmaximize", kMain, window_unmaximize)
        .forwarded_by("window.unmaximize", {}, "null"),
    operation("window.toggle_maximize", kMain, window_toggle_maximize)
        .forwarded_by("window.toggleMaximize", {}, "null"),
    operation("window.close", kMain, window_close).forwarded_by("window.close", {}, "null"),
    operation("window.set_decorations", kMain, window_set_decorations)
        .forwarded_by("window.setDecorations", {optional("decorations", "boolean").as("value")},
                      "null"),
    operation("window.set_shadow", kMain, window_set_shadow)
        .forwarded_by("window.setShadow", {optional("enable", "boolean").as("value")}, "null"),
    operation("window.is_maximized", kMain, window_is_maximized)
        .forwarded_by("window.isMaximized", {}, "boolean"),
    operation("window.inner_position", kMain, window_inner_position)
        .forwarded_by("window.innerPosition", {}, "PhysicalPosition"),
    operation("window.outer_position", kMain, window_outer_position)
        .forwarded_by("window.outerPosition", {}, "PhysicalPosition"),
    operation("window.inner_size", kMain, window_inner_size)
        .forwarded_by("window.innerSize", {}, "PhysicalSize"),
    operation("window.outer_size", kMain, window_outer_size)
        .forwarded_by("window.outerSize", {}, "PhysicalSize"),
    operation("window.scale_factor", kMain, window_scale_factor)
        .forwarded_by("window.scaleFactor", {}, "number"),
    operation("window.is_minimized", kMain, window_is_minimized)
        .forwarded_by("window.isMinimized", {}, "boolean"),
    operation("window.is_fullscreen", kMain, window_is_fullscreen)
        .forwarded_by("window.isFullscreen", {}, "boolean"),
    operation("window.is_focused", kMain, window_is_focused)
        .forwarded_by("window.isFocused", {}, "boolean"),
    operation("window.is_decorated", kMain, window_is_decorated)
        .forwarded_by("window.isDecorated", {}, "boolean"),
    operation("window.is_resizable", kMain, window_is_resizable)
        .forwarded_by("window.isResizable", {}, "boolean"),
    operation("window.is_visible", kMain, window_is_visible)
        .forwarded_by("window.isVisible", {}, "boolean"),
    operation("window.title", kMain, window_title).forwarded_by("window.title", {}, "string"),
    operation("window.theme", kMain, window_theme).forwarded_by("window.theme", {}, "Theme"),
    operation("window.current_monitor", kMain, window_current_monitor)
        .forwarded_by("window.currentMonitor", {}, "Monitor | null"),
    operation("window.primary_monitor", kMain, window_primary_monitor)
        .forwarded_by("window.primaryMonitor", {}, "Monitor | null"),
    operation("window.available_monitors", kMain, window_available_monitors)
        .forwarded_by("window.availableMonitors", {}, "Monitor[]"),
    operation("window.cursor_position", kMain, window_cursor_position)
        .forwarded_by("window.cursorPosition", {}, "PhysicalPosition"),
    // The webview.
    operation("webview.list", kMain, webview_list)
        .forwarded_by("webview.list", {}, "WebviewInfo[]"),
    operation("webview.position", kMain, webview_position)
        .forwarded_by("webview.position", {}, "PhysicalPosition"),
    operation("webview.size", kMain, webview_size).forwarded_by("webview.size", {}, "PhysicalSize"),
    operation("webview.toggle_devtools", kMain, webview_toggle_devtools)
        .forwarded_by("webview.toggleDevtools", {}, "boolean"),
    operation("webview.is_devtools_open", kMain, webview_is_devtools_open)
        .forwarded_by("webview.isDevtoolsOpen", {}, "boolean"),
    // Dialogs: each answers when the user responds.
    operation("dialog.message", kMain, dialog_message)
        .forwarded_by("dialog.message",
                      {required("message", "string"), optional("options", "MessageOptions | null")},
                      "string | null"),
    operation("dialog.ask", kMain, dialog_ask)
        .forwarded_by("dialog.ask",
                      {required("message", "string"), optional("options", "AskOptions | null")},
                      "boolean"),
    operation("dialog.confirm", kMain, dialog_confirm)
        .forwarded_by("dialog.confirm",
                      {required("message", "string"), optional("options", "ConfirmOptions | null")},
                      "boolean"),
    operation("dialog.open", kMain, dialog_open)
        .forwarded_by("dialog.open", {optional("options", "OpenOptions | null")},
                      "string | string[] | null"),
    operation("dialog.save", kMain, dialog_save)
        .forwarded_by("dialog.save", {optional("options", "SaveOptions | null")}, "string | null"),
    // The opener.
    operation("opener.open_url", kMain, opener_open_url)
        .forwarded_by("opener.openUrl", {required("url", "string")}, "null"),
    operation("opener.reveal_item_in_dir", kMain, opener_reveal_item_in_dir)
        .forwarded_by("opener.revealItemInDir", {required("path", "string")}, "null"),
    // The updater. The downloads report their progress on their own stream.
    operation("updater.check", kUpdater, updater_check)
        .forwarded_by("updater.check", {whole("options", "UpdateCheckOptions | null")},
                      "UpdateOffer | null"),
    streamed("updater.download", updater_download)
        .written_by_hand("updater.download", {optional("onProgress", "DownloadProgressHandler")},
                         "null"),
    operation("updater.install", kUpdater, updater_install)
        .forwarded_by("updater.install", {}, "null"),
    streamed("updater.download_and_install", updater_download_and_install)
        .written_by_hand("updater.downloadAndInstall",
                         {optional("onProgress", "DownloadProgressHandler")}, "null"),
    // The process.
    operation("process.exit", kMain, process_exit)
        .forwarded_by("process.exit", {optional("code", "number")}, "null"),
    operation("process.restart", kMain, process_restart)
        .forwarded_by("process.restart", {}, "null"),
    // Facilities not offered.
    not_offered("image.*"),
    not_offered("menu.*"),
    not_offered("tray.*"),
    not_offered("resources.*"),
};

const std::unordered_map<std::string_view, const Operation*>& index() {
  static const auto built = [] {
    std::unordered_map<std::string_view, const Operation*> rows;
    for (const Operation& row : kOperations) rows.emplace(row.name, &row);
    return rows;
  }();
  return built;
}

}  // namespace

std::span<const Operation> operations() {
  return kOperations;
}

const Operation* Registry::find(std::string_view name) {
  const auto& rows = index();
  if (const auto found = rows.find(name); found != rows.end()) return found->second;
  // A facility not offered answers for every name under it.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string pattern(name.substr(0, dot));
  pattern += ".*";
  const auto found = rows.find(pattern);
  return found == rows.end() ? nullptr : found->second;
}

// The threads that rows run on besides the main thread. The store thread's pool is declared
// before its automatic saves, so that it outlives the timers that use it.
struct Registry::Threads {
  explicit Threads(std::size_t workers) : pool(workers) {}
  asio::thread_pool pool;
  asio::thread_pool store{1};
  StoreAutosave autosave{store};
  std::unique_ptr<UpdaterWorker> updater;
};

Registry::Registry(App& app, RegistryServices services, std::size_t worker_threads)
    : app_(app),
      services_(std::move(services)),
      threads_(std::make_unique<Threads>(worker_threads)) {
  if (services_.updater) threads_->updater = std::make_unique<UpdaterWorker>(*services_.updater);
}

Registry::~Registry() {
  threads_->pool.join();
  save_pending();
  threads_->store.join();
}

std::size_t Registry::default_workers() {
  // Commands mostly wait on the disk or on a dialog, so a few more threads than cores keep one
  // slow call from holding up the others.
  return std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
}

void Registry::save_pending() {
  std::promise<void> saved;
  auto done = saved.get_future();
  asio::post(threads_->store, [this, &saved] {
    threads_->autosave.save_due_now();
    saved.set_value();
  });
  done.wait();
}

std::optional<Reply> Registry::refusal(const Invocation& invocation, const Caller& caller) const {
  // The caller is checked before the name, so that a caller who may not call learns nothing of
  // which names exist.
  const std::string label = invocation.window ? invocation.window->label() : std::string();
  bool allowed = invocation.window != nullptr;
  if (allowed && caller.road == CallRoad::scheme) {
    CallerOrigin from;
    if (caller.origin_header) from.origin_header = *caller.origin_header;
    allowed = caller_allowed(services_.security, label, from);
  } else if (allowed) {
    allowed = window_may_call(label);
  }
  const Operation* row = find(invocation.command);
  if (!allowed || (row != nullptr && row->callers == Callers::nobody)) {
    return refused_by_acl(invocation.command);
  }
  const bool updater_row = invocation.command.starts_with("updater.");
  if (row == nullptr || (updater_row && !threads_->updater)) {
    return unknown_command(invocation.command);
  }
  return std::nullopt;
}

// Runs one row to its reply. Exceptions from libraries (allocation failure above all, for a file
// near the size limit) end as the reply's message, never across the bridge.
void Registry::run_now(const Operation& row, Invocation& invocation, StoreAutosave* autosave) {
  Reply reply = Reply::message("");
  try {
    ArgsReader reader(row.name, invocation.args, row.args, row.texts);
    Call call{app_, services_.page, services_.about, invocation, reader, autosave};
    reply = row.run(call);
  } catch (const std::exception& error) {
    reply = Reply::message(error.what());
  } catch (...) {
    reply = Reply::message("The command failed unexpectedly");
  }
  // A handler that answers later has taken the responder; this then goes nowhere.
  invocation.responder.reply(std::move(reply));
}

void Registry::handle(Invocation invocation, const Caller& caller) {
  if (auto refused = refusal(invocation, caller)) {
    invocation.responder.reply(std::move(*refused));
    return;
  }
  const Operation& row = *find(invocation.command);
  if (row.reply == ReplyKind::lines) {
    invocation.responder.reply(Reply::message("Command " + invocation.command +
                                              " answers with a stream and cannot be called here"));
    return;
  }
  switch (row.runs) {
    case Runs::main_thread:
      run_now(row, invocation, nullptr);
      return;
    case Runs::worker_pool:
      asio::post(threads_->pool, [this, &row, call = std::move(invocation)]() mutable {
        run_now(row, call, nullptr);
      });
      return;
    case Runs::store_thread:
      asio::post(threads_->store, [this, &row, call = std::move(invocation)]() mutable {
        run_now(row, call, &threads_->autosave);
      });
      return;
    case Runs::updater: {
      Responder responder = std::move(invocation.responder);
      auto call = std::make_shared<Invocation>(std::move(invocation));
      threads_->updater->start(
          [this, &row, call](update::Updater& updater, const std::atomic<bool>& cancel) {
            try {
              ArgsReader reader(row.name, call->args, row.args, row.texts);
              StreamedProgress no_progress(nullptr);
              Call run{app_,    services_.page, services_.about, *call,  reader,
                       nullptr, &updater,       &no_progress,    &cancel};
              return row.run(run);
            } catch (const std::exception& error) {
              return Reply::message(error.what());
            }
          },
          std::move(responder));
      return;
    }
  }
}

Result<FileDescriptor> Registry::open_stream(Invocation invocation, const Caller& caller) {
  if (auto refused = refusal(invocation, caller)) return fail(std::move(refused->body));
  const Operation& row = *find(invocation.command);
  if (row.reply != ReplyKind::lines) {
    return fail("Command " + invocation.command + " answers with one value, not a stream");
  }
  ArgsReader reader(row.name, invocation.args, row.args, row.texts);
  Call call{app_, services_.page, services_.about, invocation, reader, nullptr};
  call.updater_worker = threads_->updater.get();
  try {
    return row.open(call);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace vossel
