// The window, dialog, opener, event and process operations through the registry, over the
// headless backend's recorders: what each call reads, what it asks of the window system and what
// the page gets back, without a window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "backends/headless/headless.h"
#include "registry/handlers/window.h"
#include "registry/registry.h"
#include "support/test_app.h"

namespace vossel {
namespace {

// gtest builds a new fixture for each test, so state carries from one row of a test's table to the
// next but not between tests. Calls enter through the registry as a name and argument text, and a
// test judges them by the reply text from call() and the lines the recorder kept.
class PageHooksTest : public ::testing::Test {
 protected:
  // "ok <value JSON>" or "err <message>"; the calls here all answer on the calling thread or
  // the store thread.
  std::string call(std::string name, std::string args) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> shown;
    registry.handle(
        Invocation{std::move(name), ArgsText(std::move(args)), window, Responder([&](Reply reply) {
                     // The reply may come on this same thread while handle() is still running, so
                     // the lock is taken inside the responder and not held around handle():
                     // std::mutex is not recursive, and such a reply would deadlock.
                     std::lock_guard lock(mutex);
                     shown = (reply.ok() ? "ok " : "err ") + reply.body;
                     arrived.notify_all();
                   })});
    std::unique_lock lock(mutex);
    // The predicate is tested before the first sleep, so a reply that came earlier is not missed
    // although its notification has passed. The 30 seconds keep an unanswered call from hanging
    // the test; it then shows as "no reply", which matches no row.
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return shown.has_value(); });
    return shown.value_or("no reply");
  }

  testing::TestApp t;
  platform::HeadlessPage page;
  std::shared_ptr<Window> window = std::make_shared<platform::HeadlessWindow>("main");
  // Members are built in the order they are declared, and the registry takes t.app and
  // page.services(), so it must stay below both. It is also torn down before them.
  Registry registry{t.app, RegistryServices{SecurityConfig{}, page.services(), {}, std::nullopt}};
};

TEST_F(PageHooksTest, EachCallReadsItsArgumentsStrictlyAndAnswersOnce) {
  // 200,000 characters of well-formed JSON, so that a refusal comes from the depth of the nesting
  // and not from a syntax error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The rows run in order against one registry: store.load must come before the store.set that
  // succeeds, and window.is_maximized answers true because window.maximize ran just before. An
  // empty reply means that just the first word is compared.
  const struct {
    const char* name;
    std::string args;
    std::string reply;
  } cases[] = {
      {"store.load", R"({"name":"prefs.json"})", ""},
      {"store.set", R"({"name":"prefs.json","value":1})", "err missing required key key"},
      {"store.set", R"({"name":"prefs.json","key":5,"value":1})", "err key key must be a string"},
      {"store.set", R"({"name":"prefs.json","key":{},"value":1})", "err key key must be a string"},
      {"store.set", R"({"name":"prefs.json","key":"\ud800","value":1})",
       "err invalid unicode in string"},
      {"store.set", R"({"name":"prefs.json","key":"k","value":["\udc00"]})",
       "err invalid unicode in string"},
      {"store.set", R"({"name":"prefs.json","key":"k","value":)" + deep + "}", ""},
      {"store.set", R"({"name":"prefs.json","key":"","value":1})", "ok null"},
      {"event.emit", "{}", "err missing required key event"},
      {"event.emit", R"({"event":""})", "err key event must not be empty"},
      {"event.emit", R"({"event":"e","payload":)" + deep + "}", ""},
      {"event.emit", R"({"event":"e","payload":{"a":1}})", "ok null"},
      {"event.emit_to", R"({"target":5,"event":"x"})", "err key target must be a string"},
      {"app.register_listener", "{}", "err missing required key event"},
      {"app.register_listener", R"({"event":"hand-over"})", R"(ok "app:hand-over")"},
      {"path.normalize", R"({"path":"a/\ud800"})", "err invalid unicode in string"},
      {"path.normalize", "[1]", "err the arguments must be an object"},
      {"window.maximize", "{}", "ok null"},
      {"window.is_maximized", "{}", "ok true"},
      {"window.set_decorations", R"({"value":"yes"})", "err key value must be a boolean"},
      {"window.set_decorations", R"({"value":true})", "ok null"},
      {"opener.open_url", R"({"url":"file:///etc/passwd"})",
       "err Not allowed to open url file:///etc/passwd"},
      {"opener.open_url", R"({"url":"https://example.com/"})", "ok null"},
      {"opener.reveal_item_in_dir", "{}", "err missing required key path"},
      {"dialog.message", R"({"message":"Hi","options":{"buttons":["A","B"]}})", R"(ok "B")"},
      {"dialog.confirm", R"({"message":"Sure?"})", "ok true"},
      {"dialog.open", R"({"options":{"title":"Pick"}})", R"(ok "/tmp/x.wav")"},
      {"dialog.open", R"({"options":5})", "err key options must be an object"},
      {"process.exit", R"({"code":3})", "ok null"},
      {"process.exit", R"({"code":"3"})", "err key code must be a whole number"},
      {"image.new", "{}", "err Command image.new not allowed by ACL"},
      {"window.nothing", "{}", "err Command window.nothing not found"},
  };
  // The index counts from zero: with buttons A and B the message answers "B", and with the Cancel
  // and OK of a confirm it picks OK, so the confirm answers true. The path is what dialog.open
  // gets back.
  page.answer_dialogs_with(1, {"/tmp/x.wav"});
  for (const auto& c : cases) {
    const std::string got = call(c.name, c.args);
    // Length tells the two kinds of row without an exact reply apart: store.load has a few dozen
    // characters and must succeed, the deep values have over 200,000 and must fail. rfind from
    // position 0 gives 0 when the text begins with that word.
    if (c.reply.empty()) {
      // A value nested this deep is refused with a message, whatever its wording; the app lives.
      EXPECT_EQ(got.rfind(c.args.size() > 1000 ? "err " : "ok ", 0), 0u) << c.name;
    } else {
      EXPECT_EQ(got, c.reply) << c.name << " " << c.args.substr(0, 80);
    }
  }
  // The whole list is compared, so it also proves what was not asked: the file URL, the value
  // "yes" and the exit code "3" were refused before they reached the window system, and the deeply
  // nested event was not emitted.
  EXPECT_EQ(page.recorded(), (std::vector<std::string>{
                                 R"(emit  e {"a":1})",
                                 "act main 2",
                                 "style main 0 on",
                                 "open https://example.com/",
                                 "message main : Hi |A|B",
                                 "message main : Sure? |Cancel|OK",
                                 "choose main Pick",
                                 "exit 3",
                             }));
}

TEST_F(PageHooksTest, TheWindowSettersReadTheirFiguresStrictlyAndAskOnlyForWhatPassed) {
  // The limit counts bytes: this title just fits, and the row that appends one y is refused.
  const std::string longest(handlers::kMaxWindowTitle, 'x');
  // Limits are tried from both sides: a width of 1 and a height of 32767 pass, 0 and 32768 do not.
  // The unknown member depth is ignored, and a null counts as a missing key. The queries read back
  // what the setter before them left, so window.set_fullscreen without a value has to turn the
  // mode off.
  const struct {
    const char* name;
    std::string args;
    std::string reply;
  } cases[] = {
      {"window.set_title", R"({"title":"Pack 3 of 5 – downloading"})", "ok null"},
      {"window.title", "{}", R"(ok "Pack 3 of 5 – downloading")"},
      {"window.set_title", R"({"title":""})", "ok null"},
      {"window.set_title", R"({"title":")" + longest + R"("})", "ok null"},
      {"window.set_title", R"({"title":")" + longest + R"(y"})",
       "err key title must be at most 1024 bytes"},
      {"window.set_title", R"({"title":"two\nlines"})",
       "err key title must not hold control characters"},
      {"window.set_title", R"({"title":"nul\u0000"})",
       "err key title must not hold control characters"},
      {"window.set_title", R"({"title":"\ud800"})", "err invalid unicode in string"},
      {"window.set_title", R"({"title":7})", "err key title must be a string"},
      {"window.set_title", "{}", "err missing required key title"},
      {"window.set_size", R"({"size":{"width":1000,"height":700}})", "ok null"},
      {"window.set_size", R"({"size":{"width":1,"height":32767,"depth":3}})", "ok null"},
      {"window.set_size", R"({"size":{"width":0,"height":700}})",
       "err key size.width must be a whole number from 1 to 32767"},
      {"window.set_size", R"({"size":{"width":-1000,"height":700}})",
       "err key size.width must be a whole number from 1 to 32767"},
      {"window.set_size", R"({"size":{"width":1000,"height":32768}})",
       "err key size.height must be a whole number from 1 to 32767"},
      {"window.set_size", R"({"size":{"width":1000.5,"height":700}})",
       "err key size.width must be a whole number from 1 to 32767"},
      {"window.set_size", R"({"size":{"width":"1000","height":700}})",
       "err key size.width must be a whole number from 1 to 32767"},
      {"window.set_size", R"({"size":{"width":1e400,"height":700}})", ""},
      {"window.set_size", R"({"size":{"width":18446744073709551616,"height":700}})",
       "err key size.width must be a whole number from 1 to 32767"},
      {"window.set_size", R"({"size":{"width":1000}})", "err missing required key size.height"},
      {"window.set_size", R"({"size":{"width":1000,"height":null}})",
       "err missing required key size.height"},
      {"window.set_size", R"({"size":[1000,700]})", "err key size must be an object"},
      {"window.set_size", R"({"size":null})", "err missing required key size"},
      {"window.set_size", R"({"width":1000,"height":700})", "err missing required key size"},
      {"window.set_position", R"({"position":{"x":-50,"y":40}})", "ok null"},
      {"window.set_position", R"({"position":{"x":-32767,"y":32767}})", "ok null"},
      {"window.set_position", R"({"position":{"x":-32768,"y":0}})",
       "err key position.x must be a whole number from -32767 to 32767"},
      {"window.set_position", R"({"position":{"x":0,"y":40.25}})",
       "err key position.y must be a whole number from -32767 to 32767"},
      {"window.set_position", R"({"position":{"x":true,"y":0}})",
       "err key position.x must be a whole number from -32767 to 32767"},
      {"window.set_position", R"({"position":"50,40"})", "err key position must be an object"},
      {"window.set_fullscreen", R"({"value":true})", "ok null"},
      {"window.is_fullscreen", "{}", "ok true"},
      {"window.set_fullscreen", R"({"value":1})", "err key value must be a boolean"},
      {"window.set_fullscreen", "{}", "ok null"},
      {"window.is_fullscreen", "{}", "ok false"},
  };
  for (const auto& c : cases) {
    const std::string got = call(c.name, c.args);
    // 18446744073709551616 is 2 to the 64th: too large for a 64-bit integer but still readable as
    // a double, so it gets the range message, unlike 1e400.
    if (c.reply.empty()) {
      // A number beyond a double's range is refused by the reader before any rule, in its words.
      EXPECT_EQ(got.rfind("err ", 0), 0u) << c.name << " " << c.args;
    } else {
      EXPECT_EQ(got, c.reply) << c.name << " " << c.args.substr(0, 80);
    }
  }
  // Refused calls must leave no line, so the list is the accepted setters in order. An empty title
  // is still passed on and shows as a line ending in a space.
  EXPECT_EQ(page.recorded(), (std::vector<std::string>{
                                 "title main Pack 3 of 5 – downloading",
                                 "title main ",
                                 "title main " + longest,
                                 "size main 1000x700",
                                 "size main 1x32767",
                                 "position main -50,40",
                                 "position main -32767,32767",
                                 "fullscreen main on",
                                 "fullscreen main off",
                             }));
}

}  // namespace
}  // namespace vossel
