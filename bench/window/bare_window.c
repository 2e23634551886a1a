// The yardstick for the app's start-up time and idle memory: the least a WebKitGTK window can do
// to show a page of its own. One 1280x840 GTK window, one webview on a fresh web context, one
// custom scheme that answers every request with a generated page as large as the app's start
// page, and the same "first-paint <seconds since the process started> at <CLOCK_MONOTONIC
// seconds>" report on stderr that a test build of the app prints, measured the same way. It then
// idles until it is killed or its window is closed.
//
// With VOSSEL_BARE_PAGES naming a folder, it serves the files of that folder instead and starts on
// its bootstrap.html. Given the app's own pages, it shows what those pages cost in WebKit itself,
// so that the app's figures can be split into the pages' share and the shell's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifndef BARE_PAGE_BYTES
#error "BARE_PAGE_BYTES must give the byte count of the page to serve"
#endif

static const char kScheme[] = "bare";

// Seconds since this process started: the kernel's start time of the process (field 22 of
// /proc/self/stat, in clock ticks since boot) against the boot-time clock now. Counting from the
// kernel's record rather than from main() charges the dynamic loader's work too, as the app does.
static double seconds_since_process_start(void) {
  char text[4096];
  FILE* stat = fopen("/proc/self/stat", "r");
  if (stat == NULL) return -1;
  const size_t length = fread(text, 1, sizeof text - 1, stat);
  fclose(stat);
  text[length] = '\0';
  // The command name may hold spaces; the fields after it are counted from its closing paren.
  char* at = strrchr(text, ')');
  for (int field = 2; field < 22 && at != NULL; ++field) at = strchr(at + 1, ' ');
  if (at == NULL) return -1;
  const double start = strtod(at + 1, NULL) / (double)sysconf(_SC_CLK_TCK);
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9 - start;
}

// A plain page of exactly BARE_PAGE_BYTES bytes: a visible heading, then filler text inside a
// comment so that the byte count, not the layout, matches the app's start page.
static GBytes* make_page(void) {
  static const char head[] =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
      "<body style=\"background:#060606;color:#f2f2f2\"><h1>bare window</h1><!--";
  static const char tail[] = "--></body></html>\n";
  const size_t fixed = sizeof head - 1 + sizeof tail - 1;
  const size_t total = BARE_PAGE_BYTES > fixed ? BARE_PAGE_BYTES : fixed;
  char* page = g_malloc(total);
  memcpy(page, head, sizeof head - 1);
  memset(page + sizeof head - 1, 'x', total - fixed);
  memcpy(page + total - (sizeof tail - 1), tail, sizeof tail - 1);
  return g_bytes_new_take(page, total);
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  GBytes* page = data;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(page);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(page),
                                   "text/html; charset=utf-8");
  g_object_unref(stream);
}

// Serves the named file of the pages folder; a name that leaves the folder, or a file that is not
// there, is answered with an error like any missing page.
static void on_folder_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* folder = data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (path == NULL || strstr(path, "..") != NULL) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
  } else {
    gchar* file = g_build_filename(folder, path, NULL);
    g_file_get_contents(file, &contents, &length, &error);
    g_free(file);
  }
  if (error != NULL) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, length);
  on_scheme_request(request, bytes);
  g_bytes_unref(bytes);
}

static gboolean committed = FALSE;
static gulong draw_handler = 0;

static void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  (void)webview;
  (void)data;
  if (event == WEBKIT_LOAD_COMMITTED) committed = TRUE;
}

// The first draw of the webview after its first page was committed, the same moment the app
// reports; the handler runs after the webview has drawn.
static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)cr;
  (void)data;
  if (!committed) return FALSE;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(stderr, "first-paint %.4f at %.6f\n", seconds_since_process_start(),
          (double)now.tv_sec + (double)now.tv_nsec / 1e9);
  fflush(stderr);
  g_signal_handler_disconnect(widget, draw_handler);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GBytes* page = make_page();

  const char* pages_folder = getenv("VOSSEL_BARE_PAGES");
  WebKitWebContext* context = webkit_web_context_new();
  if (pages_folder != NULL && pages_folder[0] != '\0') {
    webkit_web_context_register_uri_scheme(context, kScheme, on_folder_request,
                                           (gpointer)pages_folder, NULL);
  } else {
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, page, NULL);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* webview = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), NULL);
  draw_handler = g_signal_connect_after(webview, "draw", G_CALLBACK(on_draw), NULL);
  gtk_container_add(GTK_CONTAINER(window), webview);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), pages_folder != NULL && pages_folder[0] != '\0'
                                                         ? "bare://localhost/bootstrap.html"
                                                         : "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();

  g_object_unref(context);
  g_bytes_unref(page);
  return 0;
}
