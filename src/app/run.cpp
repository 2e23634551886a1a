#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/app_context.h"
#include "base/process.h"
#include "commands/app.h"
#include "config/build_config.h"
#include "lib/dispatcher.h"
#include "platform/gtk/shell.h"

namespace vossel::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

// Builds the context on a thread of its own with a generous stack, so that building it never
// depends on how much stack the main thread happens to have left.
config::AppContext build_context_on_own_thread() {
  struct Job {
    std::optional<Result<config::AppContext>> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "vossel-context");
        static_cast<Job*>(data)->context.emplace(make_app_context());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  }
  pthread_join(thread, nullptr);
  if (!job.context || !*job.context) {
    stop("the generated context failed during creation" +
         (job.context ? ": " + job.context->error() : std::string()));
  }
  return std::move(job.context->value());
}

// The commands over the shell's services: the application handle and the dispatcher that
// answers every call the shell lets through.
class CommandCore final : public platform::CommandHandler {
 public:
  CommandCore(const config::AppContext& context, platform::Services services)
      : app_(AppIdentity{context.bundle_identifier}, services), dispatcher_(app_) {}
  void handle(Invocation invocation) override { dispatcher_.handle(std::move(invocation)); }

 private:
  App app_;
  Dispatcher dispatcher_;
};

}  // namespace

void run() {
  // Tells which version this installed program is, without opening a window: install scripts
  // and the install tests ask the program itself.
  if (process::started_with("--version")) {
    std::printf("vossel-rovaru %s\n", build::kVersion);
    std::exit(0);
  }
  auto builder = gtk::make_shell_builder();
  builder->register_facility(platform::Facility::dialogs, {});
  builder->register_facility(platform::Facility::opener,
                             {platform::ClickedLinks::open_in_default_app});
  builder->register_facility(platform::Facility::store, {});
  builder->register_facility(platform::Facility::updater, {});
  builder->register_facility(platform::Facility::process, {});
  builder->set_command_handler(
      [](const config::AppContext& context,
         platform::Services services) -> std::unique_ptr<platform::CommandHandler> {
        return std::make_unique<CommandCore>(context, services);
      });
  builder->set_setup([](platform::ShellApp& app) {
    platform::ShellWindow* main = app.window("main");
    if (main == nullptr) return;
    // The configuration already asks for both; applying them again once the window exists is
    // harmless, and a failure here must not stop the start.
    (void)main->set_decorations(config::Toggle::off);
    (void)main->set_shadow(config::Toggle::on);
  });
  config::AppContext context = build_context_on_own_thread();
  auto app = builder->build(std::move(context));
  if (!app) stop("error while running Vossel Rovaru desktop app: " + app.error());
  const int status = (*app)->run();
  // Commands still running are dropped unanswered with the process; settings are only ever
  // replaced whole by a rename, so an interrupted save cannot leave a damaged file.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vossel::app
