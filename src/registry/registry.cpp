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
#include "registry/own_threads.h"
#include "registry/updater_worker.h"

namespace vossel {
namespace {

using handlers::none;

// The table's row keeps only a span over this array, so the array must have static storage.
constexpr DeclaredArg kWriteArgs[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};

// Shorthands for the table: who calls, where it runs, how its arguments read and its reply goes.
constexpr Operation command(std::string_view name, Runs runs, Reply (*run)(Call&),
                            std::span<const DeclaredArg> args = none(),
                            ReplyKind reply = ReplyKind::value) {
  // The closing null is `open`: a row made here has only `run`, so it must never be given
  // ReplyKind::lines, which would send it to open_stream() and a null call.
  return Operation{name,   Callers::permitted_pages, runs, args, ArgTexts::command, reply, run,
                   nullptr};
}

constexpr Operation operation(std::string_view name, Runs runs, Reply (*run)(Call&),
                              ArgTexts texts = ArgTexts::operation) {
  return Operation{name,  Callers::permitted_pages, runs, none(),
                   texts, ReplyKind::value,         run,  nullptr};
}

constexpr Operation streamed(std::string_view name, Result<FileDescriptor> (*open)(Call&)) {
  // `run` is null, and handle() must turn lines rows away before it dispatches. The main_thread
  // value picks nothing here, as open_stream() calls `open` directly without reading `runs`.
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
  // Both handlers are null, so Callers::nobody is what keeps such a row from being called:
  // refusal() stops it before either entry point reaches a handler.
  return Operation{facility_pattern,    Callers::nobody,  Runs::main_thread, none(),
                   ArgTexts::operation, ReplyKind::value, nullptr,           nullptr};
}

using namespace handlers;
using platform::WindowAction;
using platform::WindowExtent;
using platform::WindowFlag;
using platform::WindowMonitor;
using platform::WindowPoint;
using platform::WindowStyle;
constexpr auto kMain = Runs::main_thread;
constexpr auto kPool = Runs::worker_pool;
constexpr auto kStore = Runs::store_thread;
constexpr auto kUpdater = Runs::updater;
constexpr auto kOwnThread = Runs::own_thread;

// One row a line, so that the table reads top to bottom; a row with more than one page method,
// or a long shorthand, goes on below. The page's side is each method's TypeScript signature (see
// PageMethod); the types it names are in page_api.cpp. A store's operations are methods of the
// store object that store.load gives, which adds the store's name to every call.
// clang-format off
constexpr Operation kOperations[] = {
    // The commands.
    command("get_download_folder", kPool, get_download_folder_command).invoked_as("NoArgs", "string")
        .answers_at_once(get_download_folder_at_once),
    command("pick_download_folder", kOwnThread, pick_download_folder_command).invoked_as("NoArgs", "string | null"),
    command("write_download_file", kPool, write_download_file_command, kWriteArgs, ReplyKind::bytes)
        .invoked_as("{ filename: string; bytes: ByteArray }", "string"),
    command("list_download_folder_files", kPool, list_download_folder_files_command).invoked_as("NoArgs", "DownloadFolderFile[]"),
    command("register_offline_download", kPool, register_offline_download_command).invoked_as("{ entry: OfflineDownloadEntry }", "null"),
    command("sync_offline_downloads", kPool, sync_offline_downloads_command).invoked_as("{ entries: OfflineDownloadEntry[] }", "null"),
    command("get_offline_library", kPool, get_offline_library_command).invoked_as("{ newest?: number | null } | NoArgs", "OfflineLibraryItem[]"),
    command("read_local_file_for_upload", kPool, read_local_file_for_upload_command, none(), ReplyKind::bytes)
        .invoked_as("{ path: string }", "LocalFilePayload<Bytes>"),
    command("start_file_drag", kMain, start_file_drag_command).invoked_as("{ path: string }", "null"),
    // Stores.
    operation("store.load", kStore, store_load).written_by_hand("(name: string, options?: StoreOptions | null): Store"),
    operation("store.get_store", kStore, store_get_store).written_by_hand("(name: string): Store | null"),
    operation("store.set", kStore, store_set).written_by_hand("Store.set(key: string, value: unknown): null")
        .answers_at_once(store_set_at_once),
    operation("store.get", kStore, store_get).written_by_hand("Store.get(key: string): JsonValue | undefined")
        .answers_at_once(store_get_at_once),
    operation("store.has", kStore, store_has).written_by_hand("Store.has(key: string): boolean"),
    operation("store.delete", kStore, store_delete).written_by_hand("Store.delete(key: string): boolean"),
    operation("store.clear", kStore, store_clear).written_by_hand("Store.clear(): null"),
    operation("store.reset", kStore, store_reset).written_by_hand("Store.reset(): null"),
    operation("store.keys", kStore, store_keys).written_by_hand("Store.keys(): string[]"),
    operation("store.values", kStore, store_values).written_by_hand("Store.values(): JsonValue[]"),
    operation("store.entries", kStore, store_entries).written_by_hand("Store.entries(): [string, JsonValue][]"),
    operation("store.length", kStore, store_length).written_by_hand("Store.length(): number"),
    operation("store.reload", kStore, store_reload).written_by_hand("Store.reload(): null"),
    operation("store.save", kStore, store_save).written_by_hand("Store.save(): null"),
    // Events: the page's one stream carries every listener's events, a store's changes among them.
    streamed("event.stream", event_stream)
        .written_by_hand("event.listen<T = unknown>(name: string, handler: EventHandler<T>): UnlistenFn")
        .written_by_hand("event.once<T = unknown>(name: string, handler: EventHandler<T>): UnlistenFn")
        .written_by_hand("Store.onChange(handler: (key: string, value: JsonValue | undefined) => void): UnlistenFn")
        .written_by_hand("Store.onKeyChange(key: string, handler: (value: JsonValue | undefined) => void): UnlistenFn"),
    operation("event.emit", kMain, emit<EmitReach::every_window>).forwards("(event: string, payload?: unknown): null"),
    operation("event.emit_to", kMain, emit<EmitReach::one_window>).forwards("(target: string, event: string, payload?: unknown): null"),
    // The app.
    operation("app.version", kMain, app_version).forwards("(): string"),
    operation("app.name", kMain, app_name).forwards("(): string"),
    operation("app.shell_version", kMain, app_shell_version).forwards("(): string"),
    operation("app.identifier", kMain, app_identifier).forwards("(): string"),
    operation("app.bundle_type", kMain, app_bundle_type).forwards("(): 'deb' | 'archive' | null"),
    operation("app.register_listener", kMain, app_register_listener).written_by_hand("(event: AppEvent, handler: (payload: null | { url: string }) => void): number"),
    operation("app.remove_listener", kMain, app_remove_listener).written_by_hand("(id: number): null"),
    operation("app.supports_multiple_windows", kMain, app_supports_multiple_windows).forwards("(): boolean"),
    // Paths.
    operation("path.resolve_directory", kMain, path_resolve_directory).forwards("(directory: Directory): string")
        .forwards_each("path.*Dir(): string", "directory", "Directory"),
    operation("path.resolve", kMain, path_resolve).forwards("(...paths: string[]): string"),
    operation("path.normalize", kMain, one_path<path_text::normalize>).forwards("(path: string): string"),
    operation("path.join", kMain, path_join).forwards("(...paths: string[]): string"),
    operation("path.dirname", kMain, one_path<path_text::dirname>).forwards("(path: string): string"),
    operation("path.extname", kMain, one_path<path_text::extname>).forwards("(path: string): string"),
    operation("path.basename", kMain, path_basename).forwards("(path: string, ext?: string | null): string"),
    operation("path.is_absolute", kMain, one_path<path_text::is_absolute>).forwards("(path: string): boolean"),
    // The calling window.
    operation("window.start_dragging", kMain, act<WindowAction::start_dragging>).forwards("(): null"),
    operation("window.minimize", kMain, act<WindowAction::minimize>).forwards("(): null"),
    operation("window.maximize", kMain, act<WindowAction::maximize>).forwards("(): null"),
    operation("window.unmaximize", kMain, act<WindowAction::unmaximize>).forwards("(): null"),
    operation("window.toggle_maximize", kMain, act<WindowAction::toggle_maximize>).forwards("(): null"),
    operation("window.close", kMain, act<WindowAction::close>).forwards("(): null"),
    operation("window.set_decorations", kMain, set_style<WindowStyle::decorations>).forwards("(value?: boolean): null"),
    operation("window.set_shadow", kMain, set_style<WindowStyle::shadow>).forwards("(value?: boolean): null"),
    operation("window.set_title", kMain, window_set_title).forwards("(title: string): null"),
    operation("window.set_size", kMain, window_set_size).forwards("(size: PhysicalSize): null"),
    operation("window.set_position", kMain, window_set_position).forwards("(position: PhysicalPosition): null"),
    operation("window.set_fullscreen", kMain, window_set_fullscreen).forwards("(value?: boolean): null"),
    operation("window.is_maximized", kMain, flag_of<WindowFlag::maximized>).forwards("(): boolean"),
    operation("window.inner_position", kMain, point_of<WindowPoint::inner_position>).forwards("(): PhysicalPosition"),
    operation("window.outer_position", kMain, point_of<WindowPoint::outer_position>).forwards("(): PhysicalPosition"),
    operation("window.inner_size", kMain, extent_of<WindowExtent::inner_size>).forwards("(): PhysicalSize"),
    operation("window.outer_size", kMain, extent_of<WindowExtent::outer_size>).forwards("(): PhysicalSize"),
    operation("window.scale_factor", kMain, window_scale_factor).forwards("(): number"),
    operation("window.is_minimized", kMain, flag_of<WindowFlag::minimized>).forwards("(): boolean"),
    operation("window.is_fullscreen", kMain, flag_of<WindowFlag::fullscreen>).forwards("(): boolean"),
    operation("window.is_focused", kMain, flag_of<WindowFlag::focused>).forwards("(): boolean"),
    operation("window.is_decorated", kMain, flag_of<WindowFlag::decorated>).forwards("(): boolean"),
    operation("window.is_resizable", kMain, flag_of<WindowFlag::resizable>).forwards("(): boolean"),
    operation("window.is_visible", kMain, flag_of<WindowFlag::visible>).forwards("(): boolean"),
    operation("window.title", kMain, window_title).forwards("(): string"),
    operation("window.theme", kMain, window_theme).forwards("(): Theme"),
    operation("window.current_monitor", kMain, monitor_of<WindowMonitor::current>).forwards("(): Monitor | null"),
    operation("window.primary_monitor", kMain, monitor_of<WindowMonitor::primary>).forwards("(): Monitor | null"),
    operation("window.available_monitors", kMain, window_available_monitors).forwards("(): Monitor[]"),
    operation("window.cursor_position", kMain, point_of<WindowPoint::cursor>).forwards("(): PhysicalPosition"),
    // The webview.
    operation("webview.list", kMain, webview_list).forwards("(): WebviewInfo[]"),
    operation("webview.position", kMain, point_of<WindowPoint::webview_position>).forwards("(): PhysicalPosition"),
    operation("webview.size", kMain, extent_of<WindowExtent::webview_size>).forwards("(): PhysicalSize"),
    operation("webview.toggle_devtools", kMain, webview_toggle_devtools).forwards("(): boolean"),
    operation("webview.is_devtools_open", kMain, webview_is_devtools_open).forwards("(): boolean"),
    // Dialogs: each answers when the user responds.
    operation("dialog.message", kMain, show_message<MessageForm::message>).forwards("(message: string, options?: MessageOptions | null): string | null"),
    operation("dialog.ask", kMain, show_message<MessageForm::ask>).forwards("(message: string, options?: AskOptions | null): boolean"),
    operation("dialog.confirm", kMain, show_message<MessageForm::confirm>).forwards("(message: string, options?: ConfirmOptions | null): boolean"),
    operation("dialog.open", kMain, dialog_open).forwards("(options?: OpenOptions | null): string | string[] | null"),
    operation("dialog.save", kMain, dialog_save).forwards("(options?: SaveOptions | null): string | null"),
    // The opener.
    operation("opener.open_url", kMain, opener_open_url).forwards("(url: string): null"),
    operation("opener.reveal_item_in_dir", kMain, opener_reveal_item_in_dir).forwards("(path: string): null"),
    // The updater. The downloads report their progress on their own stream.
    operation("updater.check", kUpdater, updater_check, ArgTexts::update_options).forwards_whole("(options?: UpdateCheckOptions | null): UpdateOffer | null")
        .with_updater_only(),
    streamed("updater.download", start_download<AndInstall::no>).written_by_hand("(onProgress?: DownloadProgressHandler): null")
        .with_updater_only(),
    operation("updater.install", kUpdater, updater_install).forwards("(): null")
        .with_updater_only(),
    streamed("updater.download_and_install", start_download<AndInstall::yes>).written_by_hand("(onProgress?: DownloadProgressHandler): null")
        .with_updater_only(),
    // Downloads the app makes itself: each reports its progress on its own stream.
    streamed("download.start", download_start).written_by_hand("(request: AppDownloadRequest, onProgress?: AppDownloadHandler): string"),
    operation("download.cancel", kMain, download_cancel).forwards("(id: number): null"),
    // The process.
    operation("process.exit", kMain, process_exit).forwards("(code?: number): null"),
    operation("process.restart", kMain, process_restart).forwards("(): null"),
    // Facilities not offered.
    not_offered("image.*"),
    not_offered("menu.*"),
    not_offered("tray.*"),
    not_offered("resources.*"),
};
// clang-format on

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

// Looks for the exact name first, then for the pattern of its facility. "image.new" is not a row,
// so its text before the first dot gives "image.*", which is. "store.unknown" gives "store.*",
// which is no row either, so the result is null.
const Operation* Registry::find(std::string_view name) {
  const auto& rows = index();
  if (const auto found = rows.find(name); found != rows.end()) return found->second;
  // A facility not offered answers for every name under it.
  const auto dot = name.find('.');
  // Without a dot there is no facility to fall back on, so a mistyped command name ends here.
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
  // The store operations handed to the store thread and not yet finished. Only handle() adds to
  // it, on the one thread that handles calls; the store thread takes each away once its
  // operation has answered, so that a count of 0 read there means every change made by an
  // earlier call is in the stores.
  std::atomic<std::size_t> store_queued{0};
  std::unique_ptr<UpdaterWorker> updater;
  OwnThreads own;
};

Registry::Registry(App& app, RegistryServices services, std::size_t worker_threads)
    : app_(app),
      services_(std::move(services)),
      threads_(std::make_unique<Threads>(worker_threads)) {
  // The worker gets its own copy of the settings; the registry's copy stays in `services_`.
  if (services_.updater) threads_->updater = std::make_unique<UpdaterWorker>(*services_.updater);
}

Registry::~Registry() {
  threads_->pool.join();
  threads_->own.join();
  save_pending();
  threads_->store.join();
}

std::size_t Registry::default_workers() {
  // Commands mostly wait on the disk, so a few more threads than cores keep one
  // slow call from holding up the others.
  return std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
}

// Posts the save behind the work already queued on the single store thread and blocks until it has
// run. It must not be called from the store thread, which would then wait for a task that only it
// can run.
void Registry::save_pending() {
  std::promise<void> saved;
  auto done = saved.get_future();
  // The task may refer to the local promise because this function does not return before the
  // promise is set.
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
  if (row != nullptr && caller.named != Named::either &&
      row->is_command() != (caller.named == Named::command)) {
    row = nullptr;
  }
  if (!allowed || (row != nullptr && row->callers == Callers::nobody)) {
    return refused_by_acl(invocation.command);
  }
  if (row == nullptr || (row->offered == Offered::with_updater && !threads_->updater)) {
    return unknown_command(invocation.command);
  }
  return std::nullopt;
}

// Runs one row to its reply. Exceptions from libraries (allocation failure above all, for a file
// near the size limit) end as the reply's message, never across the bridge.
void Registry::run_now(const Operation& row, Invocation& invocation, RunnerContext runner) {
  Reply reply = Reply::message("");
  try {
    ArgsReader reader(row.name, invocation.args, row.args, row.texts);
    Call call{app_, services_.page, services_.about, invocation, reader, runner};
    reply = row.run(call);
  } catch (const std::exception& error) {
    reply = Reply::message(error.what());
  } catch (...) {
    reply = Reply::message("The command failed unexpectedly");
  }
  // A handler that answers later has taken the responder; this then goes nowhere.
  invocation.responder.reply(std::move(reply));
}

bool Registry::answered_at_once(const Operation& row, Invocation& invocation,
                                RunnerContext runner) {
  std::optional<Reply> reply;
  try {
    ArgsReader reader(row.name, invocation.args, row.args, row.texts);
    Call call{app_, services_.page, services_.about, invocation, reader, runner};
    reply = row.at_once(call);
  } catch (...) {
    // The pool runs the row in full, which answers with the failure's message.
    return false;
  }
  if (!reply) return false;
  invocation.responder.reply(std::move(*reply));
  return true;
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
      run_now(row, invocation, {});
      return;
    case Runs::worker_pool:
      if (row.at_once != nullptr && answered_at_once(row, invocation)) return;
      asio::post(threads_->pool,
                 [this, &row, call = std::move(invocation)]() mutable { run_now(row, call, {}); });
      return;
    case Runs::own_thread:
      threads_->own.run([this, &row, call = std::make_shared<Invocation>(std::move(invocation))] {
        run_now(row, *call, {});
      });
      return;
    case Runs::store_thread:
      // A call answered at once must never overtake one that came before it: a set answered at
      // once while an earlier set of the same key waits in the queue would be undone by it, and
      // a get would not see a set queued before it. So a row answers at once only while the
      // store thread has nothing queued at all; then every earlier call has made its change,
      // and the store's lock, which every change and every listener holds, orders this one
      // after them and after any save the store thread or a command is making. The automatic
      // save such a change asks for is handed to the store thread (see BesideStoreThread)
      // without being counted here: it touches no value, and a save or reload queued later
      // still runs after it.
      if (row.at_once != nullptr && threads_->store_queued.load(std::memory_order_acquire) == 0 &&
          answered_at_once(row, invocation, BesideStoreThread{threads_->autosave})) {
        return;
      }
      threads_->store_queued.fetch_add(1, std::memory_order_relaxed);
      asio::post(threads_->store, [this, &row, call = std::move(invocation)]() mutable {
        run_now(row, call, OnStoreThread{threads_->autosave});
        threads_->store_queued.fetch_sub(1, std::memory_order_release);
      });
      return;
    case Runs::updater:
      run_on_updater(row, std::move(invocation));
      return;
  }
}

void Registry::run_on_updater(const Operation& row, Invocation invocation) {
  Responder responder = std::move(invocation.responder);
  auto call = std::make_shared<Invocation>(std::move(invocation));
  threads_->updater->start(
      [this, &row, call](update::Updater& updater, const std::atomic<bool>& cancel) {
        try {
          ArgsReader reader(row.name, call->args, row.args, row.texts);
          Call run{app_,  services_.page, services_.about,
                   *call, reader,         OnUpdaterWorker{updater, cancel}};
          return row.run(run);
        } catch (const std::exception& error) {
          return Reply::message(error.what());
        }
      },
      std::move(responder));
}

Result<FileDescriptor> Registry::open_stream(Invocation invocation, const Caller& caller) {
  if (auto refused = refusal(invocation, caller)) return fail(std::move(refused->body));
  const Operation& row = *find(invocation.command);
  if (row.reply != ReplyKind::lines) {
    return fail("Command " + invocation.command + " answers with one value, not a stream");
  }
  ArgsReader reader(row.name, invocation.args, row.args, row.texts);
  Call call{app_,       services_.page, services_.about,
            invocation, reader,         OnStreamOpen{threads_->updater.get(), &services_.security}};
  try {
    return row.open(call);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace vossel
