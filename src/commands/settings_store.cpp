#include "commands/settings_store.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "base/file_system.h"
#include "base/pretty_json.h"

namespace vossel {
namespace {

// The deepest nesting of arrays and objects that a settings file may have; ours nests three
// levels. Every save re-indents each level of the values it keeps, at a cost that grows with the
// square of the depth, so a file nested thousands of levels deep would stall every command that
// saves.
constexpr std::size_t kMaxSettingsDepth = 512;

// True when the text opens more than `limit` arrays and objects inside one another. Brackets in
// strings do not count. Nothing else is checked: malformed text is the parser's to refuse.
bool nests_deeper_than(std::span<const std::uint8_t> text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // an escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

nlohmann::json load_object(const std::filesystem::path& file) {
  // Read without streams: a stream opens a folder at this path and then throws on the first
  // read, while an unreadable file must simply mean empty settings. Whatever is not a regular
  // file (a pipe, which would block, or a device, which never ends) is unreadable in that sense.
  const auto bytes = fs::read_file(file, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return nlohmann::json::object();
  // A file nested deeper than the limit is treated like one that is not JSON: empty settings,
  // replaced at the next save.
  if (nests_deeper_than(*bytes, kMaxSettingsDepth)) return nlohmann::json::object();
  // JSON text never holds a NUL, but the library stops reading at one, so a NUL and anything
  // after it would pass unseen.
  if (std::find(bytes->begin(), bytes->end(), std::uint8_t{0}) != bytes->end()) {
    return nlohmann::json::object();
  }
  auto parsed = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr,
                                      /*allow_exceptions=*/false);
  if (!parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file)
    : file_(std::move(file)), values_(load_object(file_)) {}

std::optional<nlohmann::json> SettingsStore::get(std::string_view key) const {
  return read(key, [](const nlohmann::json* value) -> std::optional<nlohmann::json> {
    if (value == nullptr) return std::nullopt;
    return *value;
  });
}

void SettingsStore::set(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
}

Result<void> SettingsStore::save() {
  std::lock_guard lock(mutex_);
  if (auto created = fs::create_folders(file_.parent_path()); !created) return created;
  std::string text;
  try {
    text = to_pretty_json(values_);
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("Failed to serialize store. ") + error.what());
  }
  const auto bytes = std::as_bytes(std::span(text));
  // A settings file that is a link (kept with the user's other configuration, say) stays a
  // link: the file it leads to is replaced.
  return fs::replace_file(
      file_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      fs::TargetLink::write_through);
}

Result<SettingsStore*> open_settings(App& app) {
  auto folder = app.data_dir();
  if (!folder) return folder.failure();
  return &app.store_for(*folder / kSettingsFileName);
}

Result<std::optional<std::string>> read_saved_folder(App& app) {
  auto store = open_settings(app);
  if (!store) return store.failure();
  return (*store)->read("download_folder", [](const nlohmann::json* value) {
    std::optional<std::string> folder;
    if (value != nullptr && value->is_string()) folder = value->get<std::string>();
    return folder;
  });
}

Result<void> save_folder(App& app, const std::string& folder) {
  auto store = open_settings(app);
  if (!store) return store.failure();
  (*store)->set("download_folder", folder);
  return (*store)->save();
}

}  // namespace vossel
