#include "commands/settings_store.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "base/file_system.h"
#include "base/json_scan.h"
#include "base/pretty_json.h"
#include "base/text.h"

namespace vossel {
namespace {

nlohmann::json load_object(const std::filesystem::path& file) {
  // Read without streams: a stream opens a folder at this path and then throws on the first
  // read, while an unreadable file must simply mean empty settings. Whatever is not a regular
  // file (a pipe, which would block, or a device, which never ends) is unreadable in that sense.
  const auto bytes = fs::read_file(file, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return nlohmann::json::object();
  const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A file nested deeper than the limit is treated like one that is not JSON: empty settings,
  // replaced at the next save. The app itself never writes one (see save_locked).
  if (json_scan::find_nesting_over(raw, json_scan::kMaxNesting) != std::string_view::npos) {
    return nlohmann::json::object();
  }
  // JSON text never holds a NUL, but the library stops reading at one, so a NUL and anything
  // after it would pass unseen.
  if (raw.find('\0') != std::string_view::npos) return nlohmann::json::object();
  // A byte that is not UTF-8 (a title written by another program in Latin-1, say) costs only
  // the character it stands in: it becomes U+FFFD, as in any path shown as text, and the rest of
  // the file is read. Refusing the file would empty it, and the next save would write that
  // emptiness over the user's library.
  // Valid text is parsed where it lies: a large library's file is tens of megabytes, and a copy
  // of it costs as much fresh memory again.
  auto parse = [](std::string_view text) {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  };
  auto parsed = text::is_valid_utf8(raw) ? parse(raw) : parse(text::lossy_utf8(raw));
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
  set_locked(key, std::move(value));
}

bool SettingsStore::set_if_free(std::string_view key, nlohmann::json value) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  set_locked(key, std::move(value));
  return true;
}

void SettingsStore::set_locked(std::string_view key, nlohmann::json value) {
  const auto found = values_.find(key);
  if (found != values_.end() && *found == value) return;
  nlohmann::json& slot = values_[std::string(key)];
  slot = std::move(value);
  notify(key, &slot);
}

bool SettingsStore::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return values_.find(key) != values_.end();
}

bool SettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return false;
  values_.erase(found);
  notify(key, nullptr);
  return true;
}

namespace {

bool is_kept(std::span<const std::string_view> kept, std::string_view key) {
  return std::find(kept.begin(), kept.end(), key) != kept.end();
}

}  // namespace

void SettingsStore::clear(std::span<const std::string_view> kept) {
  reset(nlohmann::json::object(), kept);
}

void SettingsStore::set_absent(const nlohmann::json& defaults) {
  if (!defaults.is_object()) return;
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : defaults.items()) {
    if (values_.find(key) == values_.end()) set_locked(key, value);
  }
}

void SettingsStore::reset(const nlohmann::json& defaults, std::span<const std::string_view> kept) {
  std::lock_guard lock(mutex_);
  nlohmann::json next = nlohmann::json::object();
  for (const auto key : kept) {
    const auto found = values_.find(key);
    if (found != values_.end()) next[std::string(key)] = *found;
  }
  if (defaults.is_object()) {
    for (const auto& [key, value] : defaults.items()) {
      if (!is_kept(kept, key)) next[key] = value;
    }
  }
  replace_values(std::move(next));
}

std::vector<std::string> SettingsStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& item : values_.items()) keys.push_back(item.key());
  return keys;
}

nlohmann::json SettingsStore::values() const {
  std::lock_guard lock(mutex_);
  nlohmann::json values = nlohmann::json::array();
  for (const auto& item : values_.items()) values.push_back(item.value());
  return values;
}

nlohmann::json SettingsStore::entries() const {
  std::lock_guard lock(mutex_);
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& item : values_.items()) {
    entries.push_back(nlohmann::json::array({item.key(), item.value()}));
  }
  return entries;
}

std::size_t SettingsStore::size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

void SettingsStore::reload() {
  std::lock_guard lock(mutex_);
  replace_values(load_object(file_));
}

Result<void> SettingsStore::set_and_save(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  set_locked(key, std::move(value));
  return save_locked();
}

Result<void> SettingsStore::edit_and_save(
    std::string_view key,
    const std::function<Result<Edited>(nlohmann::json& value, Held held)>& edit) {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  nlohmann::json absent;
  const Held held = found == values_.end() ? Held::absent : Held::present;
  const auto edited = edit(held == Held::absent ? absent : *found, held);
  if (!edited) return edited.failure();
  if (*edited == Edited::value) {
    nlohmann::json& slot =
        found == values_.end() ? (values_[std::string(key)] = std::move(absent)) : *found;
    notify(key, &slot);
  }
  return save_locked();
}

std::size_t SettingsStore::add_listener(StoreListener listener) {
  std::lock_guard lock(mutex_);
  const std::size_t number = next_listener_++;
  listeners_.emplace(number, std::move(listener));
  return number;
}

void SettingsStore::remove_listener(std::size_t number) {
  std::lock_guard lock(mutex_);
  listeners_.erase(number);
}

void SettingsStore::notify(std::string_view key, const nlohmann::json* value) const {
  for (const auto& [number, listener] : listeners_) listener(StoreChange{key, value});
}

void SettingsStore::replace_values(nlohmann::json next) {
  std::vector<std::string> removed;
  for (const auto& item : values_.items()) {
    if (next.find(item.key()) == next.end()) removed.push_back(item.key());
  }
  std::vector<std::string> changed;
  for (const auto& item : next.items()) {
    const auto found = values_.find(item.key());
    if (found == values_.end() || *found != item.value()) changed.push_back(item.key());
  }
  values_ = std::move(next);
  for (const auto& key : removed) notify(key, nullptr);
  for (const auto& key : changed) notify(key, &values_[key]);
}

Result<void> SettingsStore::save() {
  std::lock_guard lock(mutex_);
  return save_locked();
}

Result<void> SettingsStore::save_locked() {
  if (auto created = fs::create_folders(file_.parent_path()); !created) return created;
  // The file is read back under the same nesting limit, and as UTF-8: text that would not read
  // back whole is never written, so that a save can never turn into an empty store at the next
  // start and then into a file without the user's library.
  const auto text = to_pretty_json(values_, json_scan::kMaxNesting);
  if (!text) return fail("Failed to serialize store. " + text.error());
  const auto bytes = std::as_bytes(std::span(*text));
  // A settings file that is a link (kept with the user's other configuration, say) stays a
  // link: the file it leads to is replaced.
  return fs::replace_file(
      file_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      fs::TargetLink::write_through);
}

}  // namespace vossel
