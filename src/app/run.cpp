#include "app/run.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/hand_over.h"
#include "app/make_context.h"
#include "backends/gtk/shell_builder.h"
#include "backends/xdg/xdg_folders.h"
#include "base/instance_lock.h"
#include "base/process.h"
#include "commands/app.h"
#include "config/build_config.h"
#include "config/hand_over.h"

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

// Takes the data folder for this process, or hands over to the app that holds it and ends.
// A restarting app may hold the folder for a moment more while it ends, closing the connections
// it no longer answers, so a start whose request was not taken tries again for a while before it
// gives up. A request that was sent and neither answered nor refused is never sent again: the
// app may still take it, and would then bring its links twice. Returns an empty lock when the
// folder cannot be had at all: the commands then report why on their own.
std::optional<InstanceLock> take_data_folder(config::AppContext& context,
                                             const std::vector<std::string>& links) {
  const platform::XdgFolders folders(platform::XdgEnvironment::from_process());
  const auto data_dir = data_dir_for(folders, context.bundle_identifier);
  if (!data_dir) return std::nullopt;
  const auto give_up_at = std::chrono::steady_clock::now() + kHandOverGiveUpTime;
  for (;;) {
    auto lock = InstanceLock::try_acquire(*data_dir);
    if (!lock) return std::nullopt;
    const std::string name = hand_over_name(*data_dir);
    if (lock->state() == InstanceLock::State::held_here) {
      context.hand_over_name = name;
      return std::move(*lock);
    }
    const HandOver outcome = hand_over(name, links, give_up_at);
    if (outcome == HandOver::done) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (outcome == HandOver::unanswered || std::chrono::steady_clock::now() >= give_up_at) {
      stop("Vossel Rovaru desktop app is already running for " + data_dir->string());
    }
    std::this_thread::sleep_for(kHandOverRetryPause);
  }
}

}  // namespace

void run() {
  auto builder = gtk::make_shell_builder();
  builder->register_facility(platform::Facility::opener,
                             {platform::ClickedLinks::open_in_default_app});
#if VOSSEL_SELF_UPDATER
  builder->register_facility(platform::Facility::updater, {});
#endif
  builder->set_setup([](platform::ShellApp& app) {
    platform::ShellWindow* main = app.window("main");
    if (main == nullptr) return;
    // The configuration already asks for both; applying them again once the window exists is
    // harmless, and a failure here must not stop the start.
    (void)main->set_decorations(config::Toggle::off);
    (void)main->set_shadow(config::Toggle::on);
  });
  config::AppContext context = build_context_on_own_thread();
  // Only links of the app's own scheme are taken from the command line; every other argument is
  // left alone here, so that no text a desktop or a script puts there is ever opened or passed
  // to a page.
  auto arguments = process::command_line();
  if (!arguments.empty()) arguments.erase(arguments.begin());
  auto start = config::links_of_start(arguments);
  for (const std::string& note : start.notes) std::fprintf(stderr, "%s\n", note.c_str());
  // Held until the process ends.
  const auto data_folder = take_data_folder(context, start.links);
  context.start_links = std::move(start.links);
  auto app = builder->build(std::move(context));
  if (!app) stop("error while running Vossel Rovaru desktop app: " + app.error());
  const int status = (*app)->run();
  // Commands still running are dropped unanswered with the process; settings are only ever
  // replaced whole by a rename, so an interrupted save cannot leave a damaged file.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vossel::app
