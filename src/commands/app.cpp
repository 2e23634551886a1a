#include "commands/app.h"

#include <system_error>

#include "base/file_system.h"
#include "base/text.h"
#include "commands/settings_store.h"

namespace vossel {

App::App(AppIdentity identity, platform::Services services)
    : identity_(std::move(identity)), services_(services) {}

App::~App() = default;

Result<std::filesystem::path> data_dir_for(const platform::StandardFolders& folders,
                                           const std::string& bundle_identifier) {
  const auto base = folders.lookup(platform::Folder::user_data);
  if (!base || base->empty()) return fail("unknown path");
  return *base / bundle_identifier;
}

namespace {

// Whether the value's compact JSON text would be longer than `limit` bytes, told from a lower
// bound of its length that stops growing as soon as it passes the limit: a long list (a library
// of 100,000 samples) is known too large after a few of its elements, without writing it out.
bool text_longer_than(const nlohmann::json& value, std::size_t limit, std::size_t& counted) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      counted += 2 + value.get_ref<const std::string&>().size();
      break;
    case nlohmann::json::value_t::array:
      counted += 1;
      for (const auto& element : value) {
        counted += 1;  // a comma or the closing bracket
        if (counted > limit || text_longer_than(element, limit, counted)) return true;
      }
      counted += value.empty() ? 1 : 0;
      break;
    case nlohmann::json::value_t::object:
      counted += 1;
      for (auto member = value.begin(); member != value.end(); ++member) {
        counted += 4 + member.key().size();  // the quoted key, its colon and a comma or brace
        if (counted > limit || text_longer_than(member.value(), limit, counted)) return true;
      }
      counted += value.empty() ? 1 : 0;
      break;
    default:
      counted += 1;  // the shortest number; null, true and false are longer still
      break;
  }
  return counted > limit;
}

// The JSON text of a store change for the pages, or nullopt when it is not announced. Invalid
// UTF-8 cannot reach a store (its values come from parsed JSON), but a text the page can read is
// still better than none.
std::optional<std::string> store_change_payload(const std::string& path,
                                                const StoreChange& change) {
  if (change.key.size() > kMaxStoreKey) return std::nullopt;
  const auto text = [](const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  nlohmann::json payload = {{"path", path}, {"key", change.key}};
  if (change.value == nullptr) {
    payload["deleted"] = true;
    return text(payload);
  }
  std::string announced = text(payload);
  constexpr std::string_view kValueKey = ",\"value\":";
  std::size_t counted = announced.size() + kValueKey.size();
  if (text_longer_than(*change.value, kMaxStoreEventPayload, counted)) {
    payload["tooLarge"] = true;
    return text(payload);
  }
  const std::string value = text(*change.value);
  if (announced.size() + kValueKey.size() + value.size() > kMaxStoreEventPayload) {
    payload["tooLarge"] = true;
    return text(payload);
  }
  announced.pop_back();  // the closing brace: the value's text goes in as it is
  announced += kValueKey;
  announced += value;
  announced += '}';
  return announced;
}

}  // namespace

SettingsStore& App::store_for(const std::filesystem::path& file) {
  StoreSlot* slot = nullptr;
  std::unique_lock<std::mutex> creating;
  {
    std::lock_guard lock(stores_lock_);
    auto& owned = stores_[file];
    if (!owned) owned = std::make_unique<StoreSlot>();
    slot = owned.get();
    if (SettingsStore* ready = slot->ready.load(std::memory_order_acquire)) return *ready;
    // Taken before the map is let go, so that whoever finds the slot meanwhile (existing_store
    // among them, which must not take a store under way for one that does not exist) finds its
    // creation under way and waits for it. When another thread holds it already, that thread is
    // creating the store, and this one waits below without holding up the other files' stores.
    creating = std::unique_lock(slot->creating, std::try_to_lock);
  }
  if (!creating.owns_lock()) creating.lock();
  if (!slot->store) {
    remove_stale_temporaries_once(file.parent_path());
    auto store = std::make_unique<SettingsStore>(file);
    // Changes are heard under the store's lock, so the pages get them in the order they were
    // made, whichever thread made them.
    store->add_listener([this, path = text::path_to_text(file)](const StoreChange& change) {
      if (auto payload = store_change_payload(path, change)) {
        services_.page_events.emit(std::string(kStoreChangedEvent), std::move(*payload));
      }
    });
    slot->store = std::move(store);
    slot->ready.store(slot->store.get(), std::memory_order_release);
  }
  return *slot->store;
}

SettingsStore* App::existing_store(const std::filesystem::path& file, Wait wait) {
  StoreSlot* slot = nullptr;
  {
    std::unique_lock lock(stores_lock_, std::defer_lock);
    if (wait == Wait::never) {
      if (!lock.try_lock()) return nullptr;
    } else {
      lock.lock();
    }
    const auto found = stores_.find(file);
    if (found == stores_.end()) return nullptr;
    slot = found->second.get();
  }
  if (SettingsStore* ready = slot->ready.load(std::memory_order_acquire)) return ready;
  if (wait == Wait::never) return nullptr;
  std::lock_guard creating(slot->creating);
  return slot->store.get();
}

void App::start_loading_store(const std::filesystem::path& file) {
  if (early_load_.joinable()) return;
  // A caller that comes before the thread has begun creates the store itself, and the thread
  // then finds it made: either way the file is read once.
  try {
    early_load_ = std::jthread([this, file] { (void)store_for(file); });
  } catch (const std::system_error&) {
    // Without a thread the store is simply created on first use, as it always could be.
  }
}

void App::remove_stale_temporaries_once(const std::filesystem::path& folder) {
  {
    std::lock_guard lock(swept_lock_);
    if (!swept_folders_.insert(folder).second) return;
  }
  fs::remove_stale_temporaries(folder);
}

}  // namespace vossel
