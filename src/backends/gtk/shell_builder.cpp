#include "backends/gtk/shell_builder.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "backends/gtk/app_downloads.h"
#include "backends/gtk/bridge.h"
#include "backends/gtk/file_chooser.h"
#include "backends/gtk/file_drop.h"
#include "backends/gtk/hand_over_listener.h"
#include "backends/gtk/handles.h"
#include "backends/gtk/main_thread.h"
#include "backends/gtk/notifications.h"
#include "backends/gtk/opened_links.h"
#include "backends/gtk/page_events.h"
#include "backends/gtk/page_hooks.h"
#include "backends/gtk/termination_signals.h"
#include "backends/gtk/uri_list_drag.h"
#include "backends/gtk/webview_window.h"
#include "backends/gtk/window_placement.h"
#include "backends/xdg/xdg_folders.h"
#include "base/process.h"
#include "commands/app.h"
#include "commands/app_settings.h"
#include "config/hand_over.h"
#include "registry/handlers.h"
#include "registry/registry.h"
#include "update/install.h"

namespace vossel::gtk {
namespace {

// "0.1.21" → 0, 1, 21; parts that are missing or not numbers count as 0.
void set_version(WebKitApplicationInfo* info, const std::string& version) {
  // Zeros are the fallback: from_chars leaves a part untouched when it finds no number or one too
  // large.
  guint64 parts[3] = {0, 0, 0};
  const char* at = version.data();
  const char* end = version.data() + version.size();
  for (auto& part : parts) {
    at = std::from_chars(at, end, part).ptr;
    // "1.2" ends here after its second part and gives 1, 2, 0; "0.1.21-beta" reads 21, then stops
    // at the dash.
    if (at == end || *at != '.') break;
    ++at;
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

// The folder, under the user's data and cache folders, where WebKit keeps the web app's storage.
constexpr const char* kWebStorageFolder = "vossel-rovaru";

// The web context of every window, with the web app's storage where it has always been.
Ref<WebKitWebContext> new_web_context() {
  // WebKit names its storage folders after the program's name, which the application ID now
  // is; the web app's storage (its cookies and local storage among them) stays in the folders
  // it has always had, named after the program's file.
  const auto web_data = std::string(g_get_user_data_dir()) + "/" + kWebStorageFolder;
  const auto web_cache = std::string(g_get_user_cache_dir()) + "/" + kWebStorageFolder;
  const auto storage = Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
  return Ref<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(storage.get()));
}

// The certificate that a test build trusts for the web app's hosts. Any thread may read it.
Result<Ref<GTlsCertificate>> read_test_certificate(const std::string& file) {
  Error error;
  auto certificate =
      Ref<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(file.c_str(), error.out()));
  if (!certificate) {
    return fail("cannot read the test certificate: " + error_message(error, "unknown error"));
  }
  return certificate;
}

// Everything the main loop's callbacks need; lives as long as the application.
class GtkShellApp final : public platform::ShellApp {
 public:
  // main_thread_ records the constructing thread as the main one, so the app has to be built on
  // the thread that will run the GTK loop.
  GtkShellApp(config::AppContext context,
              std::map<platform::Facility, platform::FacilitySettings> facilities,
              std::function<void(platform::ShellApp&)> setup)
      : context_(std::move(context)),
        facilities_(std::move(facilities)),
        setup_(std::move(setup)),
        folders_(platform::XdgEnvironment::from_process()),
        picker_(main_thread_) {}

  Result<void> initialise();
  platform::ShellWindow* window(std::string_view label) override;
  int run() override;

 private:
  // The registry's view of the app: its permissions, its hooks, its description, its updater.
  RegistryServices registry_services(const SecurityConfig& security);
  // Lets WebDriver drive the first window (test builds only ask for it).
  void allow_automation();
  // Trusts the certificate of a test's stand-in web app for the web app's hosts.
  Result<void> trust_test_certificate(Result<Ref<GTlsCertificate>> certificate);
  void open_window(const config::WindowConfig& config);
  void window_destroyed(GtkWidget* widget);

  config::AppContext context_;
  std::map<platform::Facility, platform::FacilitySettings> facilities_;
  std::function<void(platform::ShellApp&)> setup_;

  GlibMainThread main_thread_;
  platform::XdgFolders folders_;
  ChooserFolderPicker picker_;
  UriListDrag drag_;
  WindowEvents events_;
  PageEventsToWindows page_events_{events_};
  OpenedLinks links_{events_};
  WindowList windows_;
  ProcessExit exit_;
  GtkPageHooks hooks_{windows_, exit_, events_, links_};
  GtkAppDownloads app_downloads_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<Notifications> notifications_;
  Ref<WebKitWebContext> web_context_;
  std::unique_ptr<HandOverListener> hand_over_;
  TerminationSignals termination_{[] { gtk_main_quit(); }};
};

Result<void> GtkShellApp::initialise() {
  // Reading a test certificate loads GIO's TLS backend into this process, which no other part of
  // the start needs and which takes a few milliseconds, so it runs beside GTK's start.
  std::future<Result<Ref<GTlsCertificate>>> test_certificate;
  if (context_.trusted_certificate_file) {
    test_certificate =
        std::async(std::launch::async, read_test_certificate, *context_.trusted_certificate_file);
  }
  // The application ID names the desktop entry; Wayland's app ID and X11's WM_CLASS follow it.
  g_set_prgname(context_.bundle_identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: no display");

  app_ = std::make_unique<App>(
      AppIdentity{context_.bundle_identifier},
      platform::Services{folders_, picker_, main_thread_, drag_, page_events_});
  SecurityConfig security{kScheme, context_.web_app_origin, context_.secondary_host,
                          context_.backend_domain};
  registry_ = std::make_unique<Registry>(*app_, registry_services(security));
  const auto opener = facilities_.find(platform::Facility::opener);
  // Without a mark no body of a call could be read safely, so the app does not start.
  auto mark = BridgeMark::fresh();
  if (!mark) return mark.failure();
  bridge_ =
      std::make_unique<Bridge>(std::move(security),
                               opener == facilities_.end() ? platform::ClickedLinks::stay_in_page
                                                           : opener->second.clicked_links,
                               std::move(*mark), windows_, *registry_, main_thread_);

  web_context_ = new_web_context();
  bridge_->serve_on(web_context_.get());
  notifications_ = std::make_unique<Notifications>(bridge_->security(), windows_);
  notifications_->serve_on(web_context_.get());
  if (!context_.hand_over_name.empty()) {
    // Without the listener a second start cannot bring this window up, but this one still
    // works, so a failure to listen does not stop the start.
    auto listener =
        HandOverListener::start(context_.hand_over_name, [this](std::vector<std::string> links) {
          if (auto main = windows_.by_label("main")) gtk_window_present(main->gtk_window());
          events_.emit(
              "", std::string(handlers::kAppEventPrefix) + std::string(handlers::kHandOverEvent),
              "null");
          links_.arrived(std::move(links));
        });
    if (listener) hand_over_ = std::move(*listener);
  }
  if (context_.automation == config::Toggle::on) allow_automation();
  if (test_certificate.valid()) return trust_test_certificate(test_certificate.get());
  return {};
}

RegistryServices GtkShellApp::registry_services(const SecurityConfig& security) {
  RegistryServices services{
      security, hooks_.services(),
      platform::AppDescription{
          context_.product_name, context_.version, context_.bundle_identifier,
          update::bundle_type(update::running_executable(), "/var/lib/dpkg/info"), shell_version()},
      std::nullopt};
  services.page.downloads = &app_downloads_;
  if (facilities_.contains(platform::Facility::updater)) {
    const config::UpdaterConfig& settings = context_.updater;
    services.updater = update::UpdaterSettings{settings.endpoint,
                                               settings.public_key,
                                               settings.platform,
                                               context_.version,
                                               settings.windows_install_mode,
                                               context_.trusted_certificate_file,
                                               "vossel-rovaru/" + context_.version,
                                               update::running_executable()};
  }
  return services;
}

void GtkShellApp::allow_automation() {
  webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
  g_signal_connect(
      web_context_.get(), "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* app = static_cast<GtkShellApp*>(self);
        auto info = Ref<WebKitApplicationInfo>::adopt(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), "vossel-rovaru");
        set_version(info.get(), app->context_.version);
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                           auto* shell = static_cast<GtkShellApp*>(data);
                           WebviewWindow* first = shell->windows_.first();
                           return first == nullptr ? nullptr : first->webview();
                         }),
                         app);
      }),
      this);
}

Result<void> GtkShellApp::trust_test_certificate(Result<Ref<GTlsCertificate>> certificate) {
  if (!certificate) return certificate.failure();
  std::vector<std::string> hosts = web_app_host_names(bridge_->security());
  for (const std::string& host : hosts) {
    webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate->get(),
                                                      host.c_str());
  }
  app_downloads_.trust_certificate(std::move(*certificate), std::move(hosts));
  return {};
}

// The pointer is borrowed: it does not keep the window alive, so a caller must not hold it past
// the window's destruction. An unknown label gives null.
platform::ShellWindow* GtkShellApp::window(std::string_view label) {
  return windows_.by_label(label).get();
}

void GtkShellApp::open_window(const config::WindowConfig& config) {
  auto content = bridge_->content_for_window();
  auto window = create_window(
      config, WindowOptions{content.get(), web_context_.get(), context_.automation,
                            windows_.empty() ? context_.report_first_paint : config::Toggle::off,
                            context_.developer_tools});
  GtkWidget* toplevel = GTK_WIDGET(window->gtk_window());
  windows_.add(window);
  events_.watch(*window);
  notifications_->watch(*window);
  links_.watch(*window);
  if (config.file_drop == config::Toggle::on) take_file_drops(*window, events_);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     static_cast<GtkShellApp*>(self)->window_destroyed(widget);
                   }),
                   this);
  if (config.label == "main") picker_.set_parent(window->gtk_window());
  // The main window opens where the user left it, and remembers where it is left this time.
  if (config.label == "main") {
    if (auto data_dir = app_->data_dir()) keep_placement(window->gtk_window(), config, *data_dir);
  }

  const std::string uri = context_.load_pages_from_web_app == config::Toggle::on
                              ? context_.web_app_origin + "/"
                              : std::string(kScheme) + "://localhost/" + config.page;
  webkit_web_view_load_uri(window->webview(), uri.c_str());
  gtk_widget_show_all(toplevel);
  gtk_widget_grab_focus(GTK_WIDGET(window->webview()));
}

void GtkShellApp::window_destroyed(GtkWidget* widget) {
  // Removal comes first because both checks below look at what is left. If "main" closes while a
  // second window is open, the picker loses its parent, which would otherwise dangle, and the loop
  // goes on until the second closes.
  windows_.remove(widget);
  if (window("main") == nullptr) picker_.set_parent(nullptr);
  // The process ends with its last window.
  if (windows_.empty()) gtk_main_quit();
}

int GtkShellApp::run() {
  for (const auto& config : context_.windows) open_window(config);
  links_.arrived(std::move(context_.start_links));
  if (setup_) setup_(*this);
  // Once the windows and their web processes are under way: read at once, a large library's
  // settings file delays the first paint, and the pages ask for it only after that paint.
  start_loading_settings(*app_);
  gtk_main();
  // A window still open when the loop ended (the app was told to end) keeps its placement too.
  for (const auto& window : windows_.all()) save_placement(window->gtk_window());
  // A store change still waiting for its automatic save is saved now, not lost with the process.
  registry_->save_pending();
  // A restarted app must not find this one still answering its hand-over.
  hand_over_.reset();
  if (exit_.restart) {
    // The new process starts the installed app with the same arguments, then this one ends.
    // An installed app starts through its stable entry point, so that after an update the new
    // version runs rather than this process's own, now replaced, program.
    auto arguments = process::command_line();
    std::string program = update::restart_path(update::running_executable()).native();
    if (program.empty() && !arguments.empty()) program = arguments.front();
    std::vector<gchar*> argv;
    if (!program.empty()) argv.push_back(program.data());
    // The links this start was given reached the pages already; the new process must not
    // deliver them a second time.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (config::check_link(arguments[i]).verdict == config::LinkVerdict::other_argument) {
        argv.push_back(arguments[i].data());
      }
    }
    argv.push_back(nullptr);
    if (argv.size() > 1) {
      g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                    nullptr);
    }
  }
  return exit_.status;
}

class GtkShellBuilder final : public platform::ShellBuilder {
 public:
  void register_facility(platform::Facility facility,
                         platform::FacilitySettings settings) override {
    // Registering the same facility again replaces its earlier settings.
    facilities_[facility] = settings;
  }
  void set_setup(std::function<void(platform::ShellApp& app)> setup) override {
    setup_ = std::move(setup);
  }
  Result<std::unique_ptr<platform::ShellApp>> build(config::AppContext context) override {
    // The facilities and the setup callback are copied, so the builder keeps its own and later
    // registrations do not reach an app already built.
    auto app = std::make_unique<GtkShellApp>(std::move(context), facilities_, setup_);
    if (auto ready = app->initialise(); !ready) return ready.failure();
    return std::unique_ptr<platform::ShellApp>(std::move(app));
  }

 private:
  std::map<platform::Facility, platform::FacilitySettings> facilities_;
  std::function<void(platform::ShellApp&)> setup_;
};

}  // namespace

std::unique_ptr<platform::ShellBuilder> make_shell_builder() {
  return std::make_unique<GtkShellBuilder>();
}

}  // namespace vossel::gtk
