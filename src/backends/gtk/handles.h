#pragma once
// Owning handles for every value of GLib, GIO, libsoup, GTK and WebKit that the backend holds.
// The libraries hand out references and allocations that the caller must drop on every path,
// early returns and failures included; a handle drops its value when it goes out of scope, so no
// path can leak or double-free one, and no release is written by hand anywhere else.

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

namespace vossel::gtk {

// How a type is kept and let go. Every GObject takes the general rule; each other type has its
// line below. A type that is only freed, never shared, has no `take`, so its handle cannot be
// copied.
template <typename T>
struct Ownership {
  static void take(T* value) { g_object_ref(value); }
  static void drop(T* value) { g_object_unref(value); }
};

template <typename T, T* (*Take)(T*), void (*Drop)(T*)>
struct Counted {
  static void take(T* value) { Take(value); }
  static void drop(T* value) { Drop(value); }
};

template <typename T, void (*Free)(T*)>
struct Freed {
  static void drop(T* value) { Free(value); }
};

// clang-format off
template <> struct Ownership<GBytes> : Counted<GBytes, g_bytes_ref, g_bytes_unref> {};
template <> struct Ownership<GUri> : Counted<GUri, g_uri_ref, g_uri_unref> {};
template <> struct Ownership<GVariant> : Counted<GVariant, g_variant_ref, g_variant_unref> {};
template <> struct Ownership<GSource> : Counted<GSource, g_source_ref, g_source_unref> {};
template <> struct Ownership<GMainContext>
    : Counted<GMainContext, g_main_context_ref, g_main_context_unref> {};
template <> struct Ownership<GMainLoop> : Counted<GMainLoop, g_main_loop_ref, g_main_loop_unref> {};
template <> struct Ownership<GtkTargetList>
    : Counted<GtkTargetList, gtk_target_list_ref, gtk_target_list_unref> {};
template <> struct Ownership<SoupMessageHeaders>
    : Counted<SoupMessageHeaders, soup_message_headers_ref, soup_message_headers_unref> {};
template <> struct Ownership<WebKitUserScript>
    : Counted<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref> {};
template <> struct Ownership<WebKitSecurityOrigin>
    : Counted<WebKitSecurityOrigin, webkit_security_origin_ref, webkit_security_origin_unref> {};
template <> struct Ownership<WebKitApplicationInfo>
    : Counted<WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref> {};
template <> struct Ownership<WebKitScriptMessageReply>
    : Counted<WebKitScriptMessageReply, webkit_script_message_reply_ref,
              webkit_script_message_reply_unref> {};
template <> struct Ownership<GError> : Freed<GError, g_error_free> {};
template <> struct Ownership<SoupCookie> : Freed<SoupCookie, soup_cookie_free> {};
template <> struct Ownership<GList> : Freed<GList, g_list_free> {};
template <> struct Ownership<GSList> : Freed<GSList, g_slist_free> {};
template <> struct Ownership<gchar> { static void drop(gchar* text) { g_free(text); } };
// clang-format on

template <typename T>
concept Shared = requires(T* value) {
  Ownership<T>::take(value);
};

// One owned value. A shared one (a reference count) is adopted when the caller already owns the
// reference, or retained when it is borrowed; one that is only freed is owned from the start.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* owned) requires(!Shared<T>) : value_(owned) {}
  static Ref adopt(T* value) { return Ref(value, Adopted{}); }
  static Ref retain(T* value) requires Shared<T> {
    if (value != nullptr) Ownership<T>::take(value);
    return Ref(value, Adopted{});
  }
  Ref(const Ref& other) requires Shared<T> : Ref(retain(other.value_)) {}
  Ref(Ref&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Ref() {
    if (value_ != nullptr) Ownership<T>::drop(value_);
  }
  T* get() const { return value_; }
  T* operator->() const { return value_; }
  T* release() { return std::exchange(value_, nullptr); }
  explicit operator bool() const { return value_ != nullptr; }
  // For a function that hands its value out through a pointer (a GError above all): drops what
  // the handle held and lets the function fill it.
  T** out() {
    *this = Ref();
    return &value_;
  }

 private:
  struct Adopted {};
  Ref(T* value, Adopted) : value_(value) {}
  T* value_ = nullptr;
};

// A string that GLib allocated and the caller must g_free.
using OwnedString = Ref<gchar>;
using Error = Ref<GError>;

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
