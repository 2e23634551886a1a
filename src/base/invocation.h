#pragma once
// One command call from a page: its name, its arguments, the calling window and the one-shot
// responder through which exactly one reply goes back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/byte_parts.h"
#include "base/file_descriptor.h"
#include "base/incoming_bytes.h"
#include "base/window.h"

namespace vossel {

// The JSON text of the argument object. The text may live in a buffer owned by the transport
// (a request body of nearly 2 GB is not copied); `owner` keeps that buffer alive.
class ArgsText {
 public:
  ArgsText() : ArgsText(std::string("{}")) {}
  explicit ArgsText(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    view_ = *owned;
    owner_ = std::move(owned);
  }
  ArgsText(std::string_view view, std::shared_ptr<const void> owner)
      : view_(view), owner_(std::move(owner)) {}
  std::string_view view() const { return view_; }

  // Byte arrays that travelled as binary beside the text, which holds null in their place. Each
  // stands for the member with its key, as the JSON array of its bytes would.
  std::vector<BytePart> parts;
  // The bytes of a call whose one byte array is still arriving while its command runs; its part
  // above is then empty. Only a command that reads a stream gets a call like this.
  std::shared_ptr<IncomingBytes> incoming;

 private:
  std::string_view view_;
  std::shared_ptr<const void> owner_;
};

// A raw binary request body instead of a JSON object.
struct BinaryBody {
  std::vector<std::uint8_t> bytes;
};

using InvocationArgs = std::variant<ArgsText, BinaryBody>;

// A byte array of a reply's value that travels as binary: the value's text holds null in its
// place, a member of the value's top-level object.
struct ReplyPart {
  std::string key;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  // Instead of `bytes`: the first `file_size` bytes of an open file, which the road reads as it
  // sends them, so that a large file is never held whole.
  std::shared_ptr<const FileDescriptor> file = nullptr;
  std::uint64_t file_size = 0;
};

struct Reply {
  enum class Outcome { value, message };
  Outcome outcome;
  // For a value: its JSON text. For a message: the plain text itself, with which the page's
  // promise rejects.
  std::string body;
  // Only for a value, and only when the invocation asked for ReplyForm::binary_parts.
  std::vector<ReplyPart> parts = {};

  static Reply value(std::string json) { return {Outcome::value, std::move(json)}; }
  static Reply message(std::string text) { return {Outcome::message, std::move(text)}; }
  bool ok() const { return outcome == Outcome::value; }
};

// How a road can carry a reply's byte arrays: only inside the JSON text, or as binary beside it.
enum class ReplyForm { json_text, binary_parts };

// The reply to a name that no table knows, compared exactly, case included.
inline Reply unknown_command(std::string_view name) {
  return Reply::message("Command " + std::string(name) + " not found");
}

// Sends exactly one reply. A responder that is destroyed without having replied (a task lost to
// a bug or a shut-down pool) still answers, so that no page promise waits forever.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Reply)> deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      abandon();
      deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { abandon(); }

  void reply(Reply reply) {
    if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(reply));
  }

 private:
  void abandon() { reply(Reply::message("The command ended without a reply")); }
  std::function<void(Reply)> deliver_;
};

struct Invocation {
  std::string command;
  InvocationArgs args;
  // The calling webview window; null when the caller is not one.
  std::shared_ptr<Window> window;
  Responder responder;
  ReplyForm reply_form = ReplyForm::json_text;
};

}  // namespace vossel
