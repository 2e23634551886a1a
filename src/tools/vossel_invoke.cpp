// vossel-invoke: the command layer without a window. Reads invocations as JSON lines from
// standard input, dispatches each as it arrives and prints one line per reply, in the order the
// replies finish:
//
//   in:  {"cmd": "get_download_folder", "args": {}, "id": 1}
//   out: {"id":1,"ok":"/home/me/Downloads/Vossel Rovaru"}
//
// "args" may be a JSON string of Base64, which stands for a raw binary request body. The
// folder picker answers as cancelled and a native drag as started. Uses the real folders of
// its environment (HOME and the XDG variables).

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json_scan.h"
#include "base/json_writer.h"
#include "commands/app.h"
#include "config/build_config.h"
#include "lib/dispatcher.h"
#include "platform/headless/headless.h"
#include "platform/xdg/xdg_folders.h"

namespace {

using vossel::Failure;
using vossel::Result;

// Writes reply lines from whichever worker finishes, one whole line at a time, and lets the
// main thread wait until every reply is out.
class ReplyPrinter {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  // A reply's JSON may be hundreds of megabytes (a whole file for upload): it is written as it
  // is, between a small prefix and suffix, and never copied into a line of its own.
  void print(const std::optional<std::string>& id, const vossel::Reply& reply) {
    std::string prefix = "{";
    if (id) prefix += "\"id\":" + *id + ",";
    std::string_view body = reply.body;
    std::string message;
    if (reply.ok()) {
      prefix += "\"ok\":";
    } else {
      prefix += "\"err\":";
      vossel::JsonWriter(message).string(reply.body);
      body = message;
    }
    std::lock_guard lock(mutex_);
    std::fwrite(prefix.data(), 1, prefix.size(), stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fwrite("}\n", 1, 2, stdout);
    std::fflush(stdout);
  }
  void finished() {
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  }
  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return outstanding_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  long outstanding_ = 0;
};

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  static const auto table = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
      values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return values;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  unsigned accumulator = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return bytes;
}

struct ParsedLine {
  std::optional<std::string> id;  // the id's JSON text, echoed as it came
  std::optional<std::string> command;
  vossel::InvocationArgs args;
};

// Reads the invocation's keys without parsing the argument object: that may be gigabytes, and
// the dispatcher decodes it in place.
Result<ParsedLine> parse_line(const std::shared_ptr<const std::string>& line, ParsedLine& parsed) {
  namespace scan = vossel::json_scan;
  const std::string_view text = *line;
  std::size_t at = scan::skip_white_space(text, 0);
  if (at >= text.size() || text[at] != '{') {
    return vossel::fail("an invocation is a JSON object " + scan::position(text, at));
  }
  auto end = scan::walk_object(
      text, at, [&](std::size_t key_at, std::size_t value_at) -> Result<std::size_t> {
        auto key = scan::read_string(text, key_at);
        if (!key) return key.failure();
        auto value_end = scan::skip_value(text, value_at);
        if (!value_end) return value_end;
        const std::string_view value = text.substr(value_at, *value_end - value_at);
        if (*key == "id") {
          parsed.id = std::string(value);
        } else if (*key == "cmd") {
          if (value.front() != '"') return vossel::fail("\"cmd\" must be a string");
          std::size_t cursor = value_at;
          auto name = scan::read_string(text, cursor);
          if (!name) return name.failure();
          parsed.command = std::move(*name);
        } else if (*key == "args") {
          if (value.front() == '{') {
            parsed.args = vossel::ArgsText(value, line);
          } else if (value.front() == '"') {
            std::size_t cursor = value_at;
            auto encoded = scan::read_string(text, cursor);
            if (!encoded) return encoded.failure();
            auto bytes = decode_base64(*encoded);
            if (!bytes) return vossel::fail("\"args\" as a string must be Base64");
            parsed.args = vossel::BinaryBody{std::move(*bytes)};
          } else {
            return vossel::fail("\"args\" must be an object, or a Base64 string for a binary body");
          }
        }
        return *value_end;
      });
  if (!end) return end.failure();
  if (scan::skip_white_space(text, *end) != text.size()) {
    return vossel::fail("trailing characters " + scan::position(text, *end));
  }
  if (!parsed.command) return vossel::fail("missing field `cmd`");
  return std::move(parsed);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  vossel::platform::XdgFolders folders(vossel::platform::XdgEnvironment::from_process());
  vossel::platform::HeadlessFolderPicker picker;  // answers every pick as cancelled
  vossel::platform::HeadlessMainThread main_thread;
  vossel::platform::HeadlessDrag drag;
  vossel::App app(vossel::AppIdentity{vossel::build::kBundleIdentifier},
                  vossel::platform::Services{folders, picker, main_thread, drag});
  auto window = std::make_shared<vossel::platform::HeadlessWindow>("main");
  ReplyPrinter printer;
  {
    vossel::Dispatcher dispatcher(app);
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto line = std::make_shared<const std::string>(std::move(text));
      ParsedLine parsed;
      auto result = parse_line(line, parsed);
      if (!result) {
        printer.print(parsed.id, vossel::Reply::message(result.error()));
        continue;
      }
      printer.started();
      vossel::Invocation invocation{
          std::move(*result->command), std::move(result->args), window,
          vossel::Responder([&printer, id = result->id](vossel::Reply reply) {
            printer.print(id, reply);
            printer.finished();
          })};
      dispatcher.handle(std::move(invocation));
      main_thread.run_pending();
    }
    printer.wait_until_idle();
  }
  return 0;
}
