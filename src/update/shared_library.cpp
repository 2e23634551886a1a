/*
 * Wraps dlopen, dlsym and dlclose so that an object owns one handle and a failure comes back as a
 * Result that names the library's path. A moved-from object holds a null handle, which the
 * destructor and move assignment skip.
 */
#include "update/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace vossel::update {
namespace {

// dlerror clears its message as it hands it over, so this is called once per failed dlopen, and
// the text is copied before another call can overwrite it.
std::string loader_reason() {
  const char* reason = dlerror();
  return reason != nullptr ? std::string(reason) : std::string("unknown error");
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
  if (!path.is_absolute()) {
    return fail("the updater cannot load " + path.string() + ": the path is not absolute");
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr)
    return fail("the updater cannot load " + path.string() + ": " + loader_reason());
  return SharedLibrary(handle, path);
}

SharedLibrary::SharedLibrary(void* handle, std::filesystem::path path)
    : handle_(handle), path_(std::move(path)) {}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // The library held until now is released before its handle is overwritten; without the
    // self-check above, a self-move would close the handle it keeps.
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

Result<void*> SharedLibrary::find(const char* name) const {
  // A symbol whose value is null is as useless as a missing one, so dlerror is not consulted.
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    return fail("the updater's library " + path_.string() + " has no function " + name);
  }
  return address;
}

}  // namespace vossel::update
