#include "registry/handlers.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_system.h"
#include "base/json_writer.h"
#include "base/path_text.h"
#include "base/text.h"
#include "commands/download_folder.h"
#include "commands/download_listing.h"
#include "commands/downloads.h"
#include "commands/file_drag.h"
#include "commands/offline_entries.h"
#include "commands/offline_library.h"
#include "commands/settings_store.h"
#include "commands/upload.h"
#include "config/developer_tools.h"
#include "facilities/stores.h"
#include "registry/dialog_args.h"
#include "registry/updater_args.h"
#include "registry/updater_worker.h"

namespace vossel::handlers {
namespace {

// Replies ---------------------------------------------------------------------------------------

Reply done() {
  return Reply::value("null");
}

Reply json_reply(const nlohmann::json& value) {
  // Compact output with UTF-8 left as it is. The replace handler turns invalid UTF-8 into U+FFFD;
  // with the default handler dump() would throw on such a string.
  return Reply::value(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Reply boolean(bool value) {
  return Reply::value(value ? "true" : "false");
}

Reply refuse(const Failure& failure) {
  return Reply::message(failure.message);
}

Reply outcome(const Result<void>& result) {
  return result ? done() : Reply::message(result.error());
}

std::string render(const std::string& value) {
  return to_json_string(value);
}
// Nothing becomes JSON null, so a page can tell it from an empty string, which is rendered as "".
std::string render(const std::optional<std::string>& value) {
  return value ? to_json_string(*value) : "null";
}
std::string render(const std::vector<DownloadFolderFile>& files) {
  return to_json_text(files);
}
std::string render(const std::vector<OfflineLibraryItem>& items) {
  return to_json_text(items);
}
std::string render(const LocalFilePayload& payload) {
  return render_json(payload);
}

template <typename T>
Reply reply_for(Result<T> outcome) {
  if (!outcome) return Reply::message(outcome.error());
  return Reply::value(render(*outcome));
}

Reply reply_for(Result<void> outcome) {
  // The parameter hides the function outcome(), so the call has to be qualified.
  return vossel::handlers::outcome(outcome);
}

// The payload with its bytes beside the text, for a road that carries them as binary; the bytes
// are moved, never copied.
Reply reply_with_binary_bytes(Result<LocalFilePayload> outcome) {
  if (!outcome) return Reply::message(outcome.error());
  // Rendered while the payload is still whole; the next statement takes the bytes out of it. The
  // text holds null at the place of the bytes.
  Reply reply = Reply::value(render_json(*outcome, PayloadBytes::null_in_place));
  reply.parts.push_back(ReplyPart{
      "bytes", std::make_shared<const std::vector<std::uint8_t>>(std::move(outcome->bytes))});
  return reply;
}

// Precondition: the invocation has a window, since the pointer is dereferenced as it stands.
Window& caller(Call& call) {
  return *call.invocation.window;
}

}  // namespace

// The commands ----------------------------------------------------------------------------------

Reply get_download_folder_command(Call& call) {
  return reply_for(get_download_folder(call.app));
}

std::optional<Reply> get_download_folder_at_once(Call& call) {
  auto folder = saved_download_folder_at_once(call.app);
  if (!folder) return std::nullopt;
  return reply_for(Result<std::string>(std::move(*folder)));
}

Reply pick_download_folder_command(Call& call) {
  return reply_for(pick_download_folder(call.app));
}

// Both arguments are decoded before anything is written, so a bad `bytes` leaves the folder as it
// was.
Reply write_download_file_command(Call& call) {
  auto filename = call.args.string("filename");
  if (!filename) return refuse(filename.failure());
  auto bytes = call.args.byte_array("bytes");
  if (!bytes) return refuse(bytes.failure());
  // Dropping the argument text once it is decoded gives back up to 2 GB before a large file is
  // written.
  call.invocation.args = ArgsText();
  return reply_for(write_download_file(call.app, *filename, bytes->bytes()));
}

Reply list_download_folder_files_command(Call& call) {
  return reply_for(list_download_folder_files(call.app));
}

Reply register_offline_download_command(Call& call) {
  auto entry = call.args.decoded("entry", decode_offline_entry);
  if (!entry) return refuse(entry.failure());
  return reply_for(register_offline_download(call.app, std::move(*entry)));
}

Reply sync_offline_downloads_command(Call& call) {
  auto entries = call.args.decoded("entries", decode_offline_entries);
  if (!entries) return refuse(entries.failure());
  return reply_for(sync_offline_downloads(call.app, std::move(*entries)));
}

Reply get_offline_library_command(Call& call) {
  return reply_for(get_offline_library(call.app));
}

Reply read_local_file_for_upload_command(Call& call) {
  auto path = call.args.string("path");
  if (!path) return refuse(path.failure());
  auto payload = read_local_file_for_upload(call.app, *path);
  if (call.invocation.reply_form == ReplyForm::binary_parts) {
    return reply_with_binary_bytes(std::move(payload));
  }
  return reply_for(std::move(payload));
}

Reply start_file_drag_command(Call& call) {
  auto path = call.args.string("path");
  if (!path) return refuse(path.failure());
  return reply_for(start_file_drag(call.app, caller(call), *path));
}

// Stores ----------------------------------------------------------------------------------------

namespace {

// The Result holds a plain pointer, and the handlers do not own the store behind it. In their code
// `*store` is that pointer and `**store` the store itself.
Result<SettingsStore*> loaded(Call& call) {
  auto name = call.args.text("name");
  if (!name) return name.failure();
  return loaded_store(call.app, std::move(*name));
}

Result<std::string> store_key(Call& call) {
  auto key = call.args.text("key");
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
  // Read before the change runs, so a bad `autoSave` is refused with the change not made.
  auto delay = auto_save(call);
  if (!delay) return refuse(delay.failure());
  Reply reply = change();
  // Scheduled after the change, so the save covers it. Without a scheduler the change still stands
  // and the page still gets its reply.
  if (*delay && call.autosave != nullptr) call.autosave->schedule(store, **delay);
  return reply;
}

// The operations that read the whole store and give it back in one shape or another.
template <auto read>
Reply store_query(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  // `read` is a pointer to a member function given as the template argument, so each query is one
  // instantiation of this body.
  return json_reply(((**store).*read)());
}

}  // namespace

Reply store_load(Call& call) {
  auto name = call.args.text("name");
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

// Answers null when the app holds no store for the file. It asks only existing_store(), so a page
// can test for a store without going through store_for() as store_load() does.
Reply store_get_store(Call& call) {
  auto name = call.args.text("name");
  if (!name) return refuse(name.failure());
  auto named = store_named(call.app, std::move(*name));
  if (!named) return refuse(named.failure());
  if (call.app.existing_store(named->file) == nullptr) return json_reply(nullptr);
  return json_reply({{"path", text::path_to_text(named->file)}});
}

// The key, the value and, inside change_store(), the delay are all read before set() runs, so a
// refused call changes no value.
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
  // The reply is built inside the callback, so the pointer is not used after read() returns. A
  // stored null gives [null], a stored [1] gives [[1]], and an absent key gives [].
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

Reply store_keys(Call& call) {
  return store_query<&SettingsStore::keys>(call);
}

Reply store_values(Call& call) {
  return store_query<&SettingsStore::values>(call);
}

Reply store_entries(Call& call) {
  return store_query<&SettingsStore::entries>(call);
}

Reply store_length(Call& call) {
  return store_query<&SettingsStore::size>(call);
}

// Does not go through change_store(), so an `autoSave` argument is not read and no save is
// scheduled.
Reply store_reload(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  (*store)->reload();
  return done();
}

Reply store_save(Call& call) {
  auto store = loaded(call);
  if (!store) return refuse(store.failure());
  // The scheduled save for this store is cancelled before the explicit one, which takes its place.
  if (call.autosave != nullptr) call.autosave->cancel(**store);
  return outcome((*store)->save());
}

// Events ----------------------------------------------------------------------------------------

Result<FileDescriptor> event_stream(Call& call) {
  // The stream is opened under the window's label, the same name that event_emit_to() takes as its
  // target.
  return call.page.events.open(caller(call).label());
}

namespace {

enum class EmitReach { every_window, one_window };

// `event`: a non-empty text of at most kMaxEventName bytes with no control characters, not
// starting with one of the shell's own prefixes, so that no page can pass its event off as the
// window's, a store's or the app's. `target` (emit_to only): the label of the window to reach.
// `payload`: any value, null when absent.
Reply emit(Call& call, EmitReach reach) {
  auto event = call.args.text("event", {.empty = Empty::refused});
  if (!event) return refuse(event.failure());
  if (event->size() > kMaxEventName) {
    return refuse(
        call.args.refuse("event", "must be at most " + std::to_string(kMaxEventName) + " bytes"));
  }
  const bool control = std::any_of(event->begin(), event->end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
  if (control) return refuse(call.args.refuse("event", "must not hold control characters"));
  for (const std::string_view reserved : {"window:", "stream:", "store:", "app:"}) {
    if (event->starts_with(reserved)) {
      return Reply::message("event names starting with " + std::string(reserved) +
                            " are the shell's");
    }
  }
  std::string target;
  if (reach == EmitReach::one_window) {
    auto label = call.args.text("target", {.empty = Empty::refused});
    if (!label) return refuse(label.failure());
    target = std::move(*label);
  }
  auto payload = call.args.optional_value("payload");
  if (!payload) return refuse(payload.failure());
  const std::string payload_text = *payload ? (*payload)->dump() : "null";
  if (payload_text.size() > platform::kMaxEventPayload) {
    return refuse(call.args.refuse(
        "payload",
        "must be at most " + std::to_string(platform::kMaxEventPayload) + " bytes of JSON"));
  }
  call.page.events.emit(target, *event, payload_text);
  return done();
}

}  // namespace

Reply event_emit(Call& call) {
  return emit(call, EmitReach::every_window);
}

Reply event_emit_to(Call& call) {
  return emit(call, EmitReach::one_window);
}

// The app ---------------------------------------------------------------------------------------

namespace {

// The listener itself lives in the page, on its event stream; the registry checks the event's
// name and tells the page which stream event to follow.
Result<std::string> listener_event(Call& call) {
  // One name is accepted, compared exactly. The result is that name with kAppEventPrefix in front,
  // as it appears on the stream.
  auto event = call.args.text("event");
  if (!event) return event.failure();
  if (*event != kHandOverEvent) {
    return fail("Unknown app event " + *event +
                "; known app events: " + std::string(kHandOverEvent));
  }
  return std::string(kAppEventPrefix) + *event;
}

}  // namespace

Reply app_version(Call& call) {
  return json_reply(call.about.version);
}

Reply app_name(Call& call) {
  return json_reply(call.about.name);
}

Reply app_shell_version(Call& call) {
  return json_reply(call.about.shell_version);
}

Reply app_identifier(Call& call) {
  return json_reply(call.about.identifier);
}

Reply app_bundle_type(Call& call) {
  return call.about.bundle_type ? json_reply(*call.about.bundle_type) : json_reply(nullptr);
}

Reply app_register_listener(Call& call) {
  auto event = listener_event(call);
  return event ? json_reply(*event) : refuse(event.failure());
}

Reply app_remove_listener(Call& call) {
  // Nothing is kept here for a listener, so removing one only checks the name, and removing it
  // twice succeeds both times.
  auto event = listener_event(call);
  return event ? done() : refuse(event.failure());
}

// Pages cannot open windows of their own: the app has its one window, and a link that asks for a
// new one opens in the default browser.
Reply app_supports_multiple_windows(Call&) {
  return json_reply(false);
}

// Paths -----------------------------------------------------------------------------------------

namespace {

// The operations that take one path and give text or a flag back.
template <auto transform>
Reply one_path(Call& call) {
  auto path = call.args.text("path");
  if (!path) return refuse(path.failure());
  // `transform` is a function chosen at compile time; text it returns becomes a JSON string and a
  // bool becomes true or false.
  return json_reply(transform(*path));
}

}  // namespace

Reply path_resolve_directory(Call& call) {
  auto name = call.args.text("directory");
  if (!name) return refuse(name.failure());
  auto folder = resolve_directory(call.app, *name);
  if (!folder) return refuse(folder.failure());
  return json_reply(text::path_to_text(*folder));
}

Reply path_resolve(Call& call) {
  auto parts = call.args.text_list("paths");
  if (!parts) return refuse(parts.failure());
  std::error_code error;
  // The overload with an error_code reports a failure, such as a working directory that has been
  // deleted, without throwing. It runs once the paths are decoded, whether or not they are
  // relative.
  const auto working = std::filesystem::current_path(error);
  if (error) return Reply::message(store_error(error.value()));
  return json_reply(path_text::resolve(*parts, text::path_to_text(working)));
}

Reply path_join(Call& call) {
  auto parts = call.args.text_list("paths");
  if (!parts) return refuse(parts.failure());
  // No working directory is passed in, unlike in path_resolve(), so this cannot fail for want of
  // one.
  return json_reply(path_text::join(*parts));
}

Reply path_normalize(Call& call) {
  return one_path<path_text::normalize>(call);
}

Reply path_dirname(Call& call) {
  return one_path<path_text::dirname>(call);
}

Reply path_extname(Call& call) {
  return one_path<path_text::extname>(call);
}

Reply path_is_absolute(Call& call) {
  return one_path<path_text::is_absolute>(call);
}

Reply path_basename(Call& call) {
  auto path = call.args.text("path");
  if (!path) return refuse(path.failure());
  auto suffix = call.args.optional_text("ext");
  if (!suffix) return refuse(suffix.failure());
  return json_reply(path_text::basename(*path, *suffix));
}

// The calling window -----------------------------------------------------------------------------

namespace {

using platform::WindowAction;
using platform::WindowExtent;
using platform::WindowFlag;
using platform::WindowPoint;

nlohmann::json point_json(platform::Point point) {
  return {{"x", point.x}, {"y", point.y}};
}

nlohmann::json extent_json(platform::Extent extent) {
  return {{"width", extent.width}, {"height", extent.height}};
}

nlohmann::json monitor_json(const std::optional<platform::Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name},
          {"position", point_json(monitor->position)},
          {"size", extent_json(monitor->size)},
          {"scaleFactor", monitor->scale_factor}};
}

// The action is a template argument, so the handlers that use it keep the one signature
// Reply(Call&) and this body is written once. The reply says only that the action was asked for;
// it carries no new window state.
template <WindowAction action>
Reply act(Call& call) {
  call.page.windows.act(caller(call), action);
  return done();
}

template <WindowFlag flag>
Reply flag_of(Call& call) {
  return boolean(call.page.windows.flag(caller(call), flag));
}

template <WindowPoint point>
Reply point_of(Call& call) {
  return json_reply(point_json(call.page.windows.point(caller(call), point)));
}

template <WindowExtent extent>
Reply extent_of(Call& call) {
  return json_reply(extent_json(call.page.windows.extent(caller(call), extent)));
}

// `value`: whether the style is on; absent or null is off.
Reply set_style(Call& call, platform::WindowStyle style) {
  auto value = call.args.optional_flag("value");
  if (!value) return refuse(value.failure());
  call.page.windows.set_style(caller(call), style,
                              value->value_or(false) ? config::Toggle::on : config::Toggle::off);
  return done();
}

}  // namespace

Reply window_start_dragging(Call& call) {
  return act<WindowAction::start_dragging>(call);
}
Reply window_minimize(Call& call) {
  return act<WindowAction::minimize>(call);
}
Reply window_maximize(Call& call) {
  return act<WindowAction::maximize>(call);
}
Reply window_unmaximize(Call& call) {
  return act<WindowAction::unmaximize>(call);
}
Reply window_toggle_maximize(Call& call) {
  return act<WindowAction::toggle_maximize>(call);
}
Reply window_close(Call& call) {
  return act<WindowAction::close>(call);
}
Reply window_set_decorations(Call& call) {
  return set_style(call, platform::WindowStyle::decorations);
}
Reply window_set_shadow(Call& call) {
  return set_style(call, platform::WindowStyle::shadow);
}
Reply window_is_maximized(Call& call) {
  return flag_of<WindowFlag::maximized>(call);
}
Reply window_is_minimized(Call& call) {
  return flag_of<WindowFlag::minimized>(call);
}
Reply window_is_fullscreen(Call& call) {
  return flag_of<WindowFlag::fullscreen>(call);
}
Reply window_is_focused(Call& call) {
  return flag_of<WindowFlag::focused>(call);
}
Reply window_is_decorated(Call& call) {
  return flag_of<WindowFlag::decorated>(call);
}
Reply window_is_resizable(Call& call) {
  return flag_of<WindowFlag::resizable>(call);
}
Reply window_is_visible(Call& call) {
  return flag_of<WindowFlag::visible>(call);
}
Reply window_inner_position(Call& call) {
  return point_of<WindowPoint::inner_position>(call);
}
Reply window_outer_position(Call& call) {
  return point_of<WindowPoint::outer_position>(call);
}
Reply window_cursor_position(Call& call) {
  return point_of<WindowPoint::cursor>(call);
}
Reply window_inner_size(Call& call) {
  return extent_of<WindowExtent::inner_size>(call);
}
Reply window_outer_size(Call& call) {
  return extent_of<WindowExtent::outer_size>(call);
}
Reply window_scale_factor(Call& call) {
  return json_reply(call.page.windows.scale_factor(caller(call)));
}
Reply window_title(Call& call) {
  return json_reply(call.page.windows.title(caller(call)));
}
Reply window_theme(Call& call) {
  return json_reply(call.page.windows.theme(caller(call)));
}
Reply window_current_monitor(Call& call) {
  return json_reply(
      monitor_json(call.page.windows.monitor(caller(call), platform::WindowMonitor::current)));
}
Reply window_primary_monitor(Call& call) {
  return json_reply(
      monitor_json(call.page.windows.monitor(caller(call), platform::WindowMonitor::primary)));
}
Reply window_available_monitors(Call& call) {
  // Starts as an array and not as null, so that no monitors give [].
  nlohmann::json monitors = nlohmann::json::array();
  for (const auto& monitor : call.page.windows.monitors(caller(call))) {
    monitors.push_back(monitor_json(monitor));
  }
  return json_reply(monitors);
}

// The webview -----------------------------------------------------------------------------------

// Each window holds one webview under the window's label. A webview's address is left out: it
// may carry what its page put in it (a session token in a query, say), and listing webviews is
// no licence to read another page's address; a page knows its own from its location.
Reply webview_list(Call& call) {
  nlohmann::json webviews = nlohmann::json::array();
  for (const auto& label : call.page.windows.window_labels()) {
    // For a window labelled "main" this adds {"label":"main","windowLabel":"main"}.
    webviews.push_back({{"label", label}, {"windowLabel", label}});
  }
  return json_reply(webviews);
}

Reply webview_position(Call& call) {
  return point_of<WindowPoint::webview_position>(call);
}

Reply webview_size(Call& call) {
  return extent_of<WindowExtent::webview_size>(call);
}

// Opens the inspector when it is closed and closes it when it is open; answers whether it is
// open now.
Reply webview_toggle_devtools(Call& call) {
  platform::DeveloperTools& tools = call.page.developer_tools;
  // Asked on every toggle, so closing the inspector through this call needs the permission as
  // well. webview_is_devtools_open() only reads the state and does not ask.
  if (!tools.allowed(caller(call))) {
    return Reply::message("The developer tools are turned off; start the app with " +
                          std::string(config::kDeveloperToolsSwitch) + " to use them");
  }
  tools.toggle(caller(call));
  // Read again after the toggle, so the answer is the state the tools report and not an assumed
  // opposite.
  return boolean(tools.is_open(caller(call)));
}

Reply webview_is_devtools_open(Call& call) {
  return boolean(call.page.developer_tools.is_open(caller(call)));
}

// Dialogs ---------------------------------------------------------------------------------------

namespace {

// A dialog's answer as the page receives it: a path becomes text even when it is not valid
// UTF-8, with U+FFFD in place of what cannot be shown.
std::string path_json(const std::filesystem::path& path) {
  // This dump() has no replace handler and throws on invalid UTF-8, so it relies on path_to_text()
  // for valid text.
  return nlohmann::json(text::path_to_text(path)).dump();
}

std::string one_path_reply(const std::vector<std::filesystem::path>& chosen) {
  // An empty list means that nothing was chosen. A path past the first is dropped, which fits a
  // request for one.
  return chosen.empty() ? "null" : path_json(chosen.front());
}

// An array is given even for a single path, as in ["/a"], and null rather than [] when nothing was
// chosen.
std::string many_paths_reply(const std::vector<std::filesystem::path>& chosen) {
  if (chosen.empty()) return "null";
  std::string list = "[";
  for (const auto& path : chosen) {
    // The list holds just the bracket before the first path, so a length above 1 means a path is
    // already there and a comma is due.
    if (list.size() > 1) list += ',';
    list += path_json(path);
  }
  return list + "]";
}

// The dialog answers later: its callback takes the call's responder. A std::function must be
// copyable and a responder cannot be copied, so the callback shares it.
std::shared_ptr<Responder> take_responder(Call& call) {
  // Afterwards the call's own responder is moved-from, and the shared one is what can answer. The
  // callers take it only after the arguments have passed, since a refusal is returned as a Reply
  // and not sent through it.
  return std::make_shared<Responder>(std::move(call.invocation.responder));
}

Reply show_message(Call& call, MessageForm form) {
  auto decoded = decode_message_args(call.args, form);
  if (!decoded) return refuse(decoded.failure());
  platform::MessageRequest request;
  request.message = decoded->message;
  // A title given as an empty text is kept; only an absent one falls back to the window's.
  request.title = decoded->title.value_or(call.page.windows.title(caller(call)));
  request.kind = decoded->kind;
  // Copied, not moved: the callback takes the decoded arguments as well and needs the labels when
  // the answer comes.
  request.buttons = decoded->buttons;
  auto responder = take_responder(call);
  call.page.dialogs.message(
      caller(call), std::move(request),
      [responder, args = std::move(*decoded)](std::optional<std::size_t> button) {
        // ask and confirm answer a boolean. With affirmative 1, button 1 gives true, and button 0
        // or a dialog closed without a choice gives false, because an empty optional never equals
        // a filled one.
        if (args.affirmative) {
          responder->reply(boolean(button == args.affirmative));
        } else if (button && *button < args.buttons.size()) {
          // Reached only for an index within the labels; no button, or one out of range, gives
          // null below.
          responder->reply(json_reply(args.buttons[*button]));
        } else {
          responder->reply(done());
        }
      });
  // Not the user's answer: that goes out through the responder the callback holds.
  return done();
}

void choose(Call& call, platform::ChooserRequest request,
            std::string (*reply)(const std::vector<std::filesystem::path>&)) {
  auto responder = take_responder(call);
  call.page.dialogs.choose(caller(call), std::move(request),
                           [responder, reply](std::vector<std::filesystem::path> chosen) {
                             responder->reply(Reply::value(reply(chosen)));
                           });
}

}  // namespace

Reply dialog_message(Call& call) {
  return show_message(call, MessageForm::message);
}

Reply dialog_ask(Call& call) {
  return show_message(call, MessageForm::ask);
}

Reply dialog_confirm(Call& call) {
  return show_message(call, MessageForm::confirm);
}

Reply dialog_open(Call& call) {
  auto decoded = decode_open_args(call.args);
  if (!decoded) return refuse(decoded.failure());
  const bool folders = decoded->target == OpenTarget::folders;
  const bool many = decoded->selection == Selection::many;
  platform::ChooserRequest request;
  request.action =
      folders ? platform::ChooserAction::select_folder : platform::ChooserAction::open_file;
  // The default title follows both flags: folders and many give "Open Folders", files and one give
  // "Open File".
  request.title = decoded->title.value_or(folders ? (many ? "Open Folders" : "Open Folder")
                                                  : (many ? "Open Files" : "Open File"));
  if (decoded->default_path) request.default_path = *decoded->default_path;
  request.filters = std::move(decoded->filters);
  request.selection = decoded->selection;
  // The page's `multiple` decides the shape of the answer, not the number of paths chosen: one
  // file picked in a dialog for many comes back as an array.
  choose(call, std::move(request), many ? many_paths_reply : one_path_reply);
  return done();
}

Reply dialog_save(Call& call) {
  auto decoded = decode_save_args(call.args);
  if (!decoded) return refuse(decoded.failure());
  platform::ChooserRequest request;
  request.action = platform::ChooserAction::save_file;
  request.title = decoded->title.value_or("Save File");
  if (decoded->default_path) request.default_path = *decoded->default_path;
  request.filters = std::move(decoded->filters);
  choose(call, std::move(request), one_path_reply);
  return done();
}

// The opener ------------------------------------------------------------------------------------

Reply opener_open_url(Call& call) {
  auto url = call.args.text("url");
  if (!url) return refuse(url.failure());
  const bool permitted =
      std::any_of(std::begin(kOpenableUrlPrefixes), std::end(kOpenableUrlPrefixes),
                  [&](std::string_view prefix) { return url->starts_with(prefix); });
  if (!permitted) return Reply::message("Not allowed to open url " + *url);
  return outcome(call.page.opener.open_url(*url));
}

Reply opener_reveal_item_in_dir(Call& call) {
  auto path = call.args.text("path");
  if (!path) return refuse(path.failure());
  return outcome(call.page.opener.reveal_item(*path));
}

// The updater -----------------------------------------------------------------------------------

namespace {

enum class AndInstall { no, yes };

Reply download(update::Updater& updater, update::DownloadProgress& progress,
               const std::atomic<bool>& cancel, AndInstall and_install) {
  // A failed download ends here, so install() runs only after one that succeeded.
  if (auto downloaded = updater.download(progress, &cancel); !downloaded) {
    return outcome(downloaded);
  }
  return and_install == AndInstall::yes ? outcome(updater.install()) : done();
}

// Gives the caller one half of a line stream, while the job handed to the worker reports its
// progress and its final reply through the other half.
Result<FileDescriptor> start_download(Call& call, AndInstall and_install) {
  // Without a worker the page gets the same text as for a command that does not exist.
  if (call.updater_worker == nullptr) return fail(unknown_command(call.invocation.command).body);
  auto stream = open_line_stream();
  if (!stream) return stream.failure();
  // Copied into both the job and the responder below, so the stream lives until the last of them
  // is done with it.
  auto lines = stream->second;
  // The job's reply is not this call's own answer: the responder given along with the job passes
  // it to finish() on the stream.
  call.updater_worker->start(
      [lines, and_install](update::Updater& updater, const std::atomic<bool>& cancel) {
        StreamedProgress progress(lines.get());
        return download(updater, progress, cancel, and_install);
      },
      Responder([lines](Reply reply) { lines->finish(reply); }));
  return std::move(stream->first);
}

}  // namespace

Reply updater_check(Call& call) {
  auto options = decode_check_options(call.args);
  if (!options) return refuse(options.failure());
  auto offer = call.updater->check(*options);
  if (!offer) return refuse(offer.failure());
  return Reply::value(*offer ? update::offer_json(**offer) : "null");
}

Result<FileDescriptor> updater_download(Call& call) {
  return start_download(call, AndInstall::no);
}

Reply updater_install(Call& call) {
  return outcome(call.updater->install());
}

Result<FileDescriptor> updater_download_and_install(Call& call) {
  return start_download(call, AndInstall::yes);
}

// The process -----------------------------------------------------------------------------------

// `code`: the exit status, a whole number that fits the status's type; absent or null is 0.
Reply process_exit(Call& call) {
  auto code = call.args.optional_whole_number(
      "code", {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "a whole number"});
  if (!code) return refuse(code.failure());
  call.page.process.exit(static_cast<int>(code->value_or(0)));
  return done();
}

Reply process_restart(Call& call) {
  call.page.process.restart();
  return done();
}

}  // namespace vossel::handlers
