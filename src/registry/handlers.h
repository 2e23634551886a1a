#pragma once
// The handlers of the registry's rows, one per name a page can call. Each reads its arguments
// through the call's one reader, in the order its document lists them (the first missing or bad
// one decides the reply), then calls the command, the facility or the window system's hook.

#include <optional>
#include <span>
#include <string_view>

#include "registry/registry.h"

namespace vossel::handlers {

constexpr std::span<const DeclaredArg> none() {
  return {};
}

// The app's own events, as the page names them, and the event each travels as on the pages'
// event streams: "hand-over" travels as "app:hand-over".
inline constexpr std::string_view kAppEventPrefix = "app:";
inline constexpr std::string_view kHandOverEvent = "hand-over";

// The beginnings of the addresses that the opener may hand to other applications, and that
// the bridge opens in them when a link asks for a new window: web, mail and telephone
// addresses, in lower case, with nothing before them. Any other address gets "Not allowed to
// open url <url>".
inline constexpr std::string_view kOpenableUrlPrefixes[] = {"http://", "https://",
                                                            "mailto:", "tel:"};

// The longest event name a page may emit, in bytes.
inline constexpr std::size_t kMaxEventName = 256;

Reply get_download_folder_command(Call& call);
// The saved folder from memory, or nullopt when that would mean the disk or a wait.
std::optional<Reply> get_download_folder_at_once(Call& call);
Reply pick_download_folder_command(Call& call);
Reply write_download_file_command(Call& call);
Reply list_download_folder_files_command(Call& call);
Reply register_offline_download_command(Call& call);
Reply sync_offline_downloads_command(Call& call);
Reply get_offline_library_command(Call& call);
Reply read_local_file_for_upload_command(Call& call);
Reply start_file_drag_command(Call& call);

Reply store_load(Call& call);
Reply store_get_store(Call& call);
Reply store_set(Call& call);
Reply store_get(Call& call);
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

Result<FileDescriptor> event_stream(Call& call);
Reply event_emit(Call& call);
Reply event_emit_to(Call& call);

Reply app_version(Call& call);
Reply app_name(Call& call);
Reply app_shell_version(Call& call);
Reply app_identifier(Call& call);
Reply app_bundle_type(Call& call);
Reply app_register_listener(Call& call);
Reply app_remove_listener(Call& call);
Reply app_supports_multiple_windows(Call& call);

Reply path_resolve_directory(Call& call);
Reply path_resolve(Call& call);
Reply path_normalize(Call& call);
Reply path_join(Call& call);
Reply path_dirname(Call& call);
Reply path_extname(Call& call);
Reply path_basename(Call& call);
Reply path_is_absolute(Call& call);

Reply window_start_dragging(Call& call);
Reply window_minimize(Call& call);
Reply window_maximize(Call& call);
Reply window_unmaximize(Call& call);
Reply window_toggle_maximize(Call& call);
Reply window_close(Call& call);
Reply window_set_decorations(Call& call);
Reply window_set_shadow(Call& call);
Reply window_is_maximized(Call& call);
Reply window_inner_position(Call& call);
Reply window_outer_position(Call& call);
Reply window_inner_size(Call& call);
Reply window_outer_size(Call& call);
Reply window_scale_factor(Call& call);
Reply window_is_minimized(Call& call);
Reply window_is_fullscreen(Call& call);
Reply window_is_focused(Call& call);
Reply window_is_decorated(Call& call);
Reply window_is_resizable(Call& call);
Reply window_is_visible(Call& call);
Reply window_title(Call& call);
Reply window_theme(Call& call);
Reply window_current_monitor(Call& call);
Reply window_primary_monitor(Call& call);
Reply window_available_monitors(Call& call);
Reply window_cursor_position(Call& call);

Reply webview_list(Call& call);
Reply webview_position(Call& call);
Reply webview_size(Call& call);
Reply webview_toggle_devtools(Call& call);
Reply webview_is_devtools_open(Call& call);

Reply dialog_message(Call& call);
Reply dialog_ask(Call& call);
Reply dialog_confirm(Call& call);
Reply dialog_open(Call& call);
Reply dialog_save(Call& call);

Reply opener_open_url(Call& call);
Reply opener_reveal_item_in_dir(Call& call);

Reply updater_check(Call& call);
Result<FileDescriptor> updater_download(Call& call);
Reply updater_install(Call& call);
Result<FileDescriptor> updater_download_and_install(Call& call);

Reply process_exit(Call& call);
Reply process_restart(Call& call);

}  // namespace vossel::handlers
