#pragma once
// A system library that the updater loads when it is first used rather than at start: linked
// into the program, libcurl and libarchive (with their TLS, LDAP, SSH and compression libraries)
// are loaded and relocated before the window can start, for a feature that most runs never use.

#include <bit>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace vossel::update {

// An open library, closed when the handle goes. It is opened with every symbol bound at once and
// kept mapped after the last handle closes, so that no thread that still runs its code or holds
// one of its objects can outlive it.
class SharedLibrary {
 public:
  // Opens the library at `path`, which must be absolute: a name alone would be looked for along
  // the search path that the environment sets, and the updater installs what it downloads, so
  // its code must come from the system's own folder. The texts:
  //   "the updater cannot load <path>: the path is not absolute"
  //   "the updater cannot load <path>: <the dynamic loader's reason>"
  static Result<SharedLibrary> open(const std::filesystem::path& path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // Sets `slot` to the library's function `name`, whose type the caller names through the slot's
  // type, taken from the library's own header. The text:
  //   "the updater's library <path> has no function <name>"
  template <typename Function>
  Result<void> bind(const char* name, Function*& slot) const {
    auto address = find(name);
    if (!address) return address.failure();
    slot = std::bit_cast<Function*>(*address);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::filesystem::path path);
  Result<void*> find(const char* name) const;

  void* handle_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace vossel::update
