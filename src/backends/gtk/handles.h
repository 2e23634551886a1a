#pragma once
// Owning handles for GLib's reference-counted and g_free'd values. GTK and WebKit hand out
// references that the caller must drop on every path, early returns and failures included;
// these handles drop them when they go out of scope, so no path can leak or double-free one.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace vossel::gtk {

// A strong reference to a GObject. Adopt a reference the caller already owns with adopt();
// take a new one on a borrowed pointer with retain().
template <typename T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* object) { return Ref(object); }
  static Ref retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return Ref(object);
  }
  Ref(const Ref& other) : Ref(retain(other.object_)) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  T* get() const { return object_; }
  T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(T* object) : object_(object) {}
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
// A string that GLib allocated and the caller must g_free.
using OwnedString = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, GErrorDeleter>;

// The error's own message, or `fallback` when GLib gave none.
inline std::string error_message(const Error& error, const char* fallback) {
  return error && error->message != nullptr ? error->message : fallback;
}

// A source attached to the default main context, removed when the handle goes.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId other) noexcept {
    std::swap(id_, other.id_);
    return *this;
  }
  ~SourceId() {
    if (id_ != 0) g_source_remove(id_);
  }
  // For a source that removes itself (its callback returns G_SOURCE_REMOVE).
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

}  // namespace vossel::gtk
