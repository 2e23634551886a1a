// Measures the roads a large body can take between a page and the UI process of a WebKitGTK
// window, side by side in one run, without the app's own code in between:
//   - the app's kind of custom scheme (registered secure and CORS-enabled): GET of N bytes served
//     from a memory stream and from a pipe, and POST of N bytes;
//   - a loopback HTTPS server inside the UI process, on a thread of its own, with a certificate
//     that the web context trusts for 127.0.0.1: GET and POST of N bytes;
//   - the same server over plain HTTP, to learn whether a secure page may use it at all.
// The page runs on the HTTPS server's origin (a remote web app's situation) and reports its
// figures back through the scheme; the program prints them as JSON lines and ends.
//
//   transport_probe CERT.pem KEY.pem [MiB ...]
//
// bench/window/transport_probe.mjs makes the certificate, starts it under Xvfb and prints a table.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kScheme[] = "probe";
// Filled once in main before any server or pipe thread starts and only read afterwards, so those
// threads need no lock for it.
static guint8* payload = NULL;  // the largest body asked for, served by every road
static gsize payload_size = 0;
// The sizes as a JavaScript array literal, pasted into the page as it stands: arguments 1 16 100
// give "[1,16,100]".
static char sizes_json[256] = "[1]";
// Both ports must be set before the page is loaded, because its text is built from them.
static guint https_port = 0;
static guint http_port = 0;
static const char* reference_base = "";

// A printf format filled by on_http with the sizes, the HTTPS port, the HTTP port and the
// reference base, in that order; another percent sign in the script would have to be doubled. Runs
// are awaited one by one, so the roads never compete. A road's first error ends its runs, and the
// report carries that error beside the times already taken. The median takes the lower middle:
// three times give index (3 - 1) >> 1 = 1, two give index 0, the faster one. A sink must answer
// with the exact byte count, 1048640 for 1 MiB plus the 64-byte header.
static const char kPage[] =
    "<!doctype html><meta charset=utf-8><title>probe</title><script>\n"
    "const sizes = %s; const httpsBase = 'https://127.0.0.1:%u'; const httpBase = "
    "'http://127.0.0.1:%u'; const reference = '%s';\n"
    "const scheme = 'probe://localhost';\n"
    "const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[(s.length - 1) >> "
    "1]; };\n"
    "async function get(url, n) { const r = await fetch(url, { cache: 'no-store' });\n"
    "  const b = await r.arrayBuffer(); if (b.byteLength !== n) throw new Error('got ' + "
    "b.byteLength); }\n"
    "async function post(url, body, size = body.byteLength) { const r = await fetch(url, { method: "
    "'POST', body, cache: "
    "'no-store' });\n"
    "  const t = await r.text(); if (Number(t) !== size) throw new Error('sink said ' + t); }\n"
    "const head = new Uint8Array(64);\n"
    "const joined = (body) => { const all = new Uint8Array(head.length + body.length); "
    "all.set(head); all.set(body, head.length); return all; };\n"
    "async function report(line) { await fetch(scheme + '/report', { method: 'POST', body: "
    "JSON.stringify(line) }); }\n"
    "(async () => {\n"
    "  const roads = {\n"
    "    'scheme GET, memory stream': (n) => get(`${scheme}/bytes?n=${n}&stream=memory`, n),\n"
    "    'scheme GET, pipe stream': (n) => get(`${scheme}/bytes?n=${n}&stream=pipe`, n),\n"
    "    'scheme POST': (n, body) => post(`${scheme}/sink`, body),\n"
    // A Blob body to a custom scheme crashes the UI process inside
    // webkit_uri_scheme_request_get_http_body (WebKitGTK 2.50.6), so the scheme gets the header
    // and the bytes joined into one array instead.
    "    'scheme POST, header + bytes joined': (n, body) => post(`${scheme}/sink`, joined(body), n "
    "+ head.length),\n"
    "    'loopback https GET': (n) => get(`${httpsBase}/bytes?n=${n}`, n),\n"
    "    'loopback https POST': (n, body) => post(`${httpsBase}/sink`, body),\n"
    "    'loopback https POST, Blob of header + bytes': (n, body) => post(`${httpsBase}/sink`, new "
    "Blob([head, body]), n + head.length),\n"
    "    'loopback http GET': (n) => get(`${httpBase}/bytes?n=${n}`, n),\n"
    "    'loopback http POST': (n, body) => post(`${httpBase}/sink`, body),\n"
    "    'reference https GET': (n) => get(`${reference}/bytes?n=${n}`, n),\n"
    "    'reference https POST': (n, body) => post(`${reference}/sink`, body),\n"
    "  };\n"
    "  for (const mib of sizes) {\n"
    "    const n = mib * 1048576; const body = new Uint8Array(n);\n"
    "    for (let i = 0; i < n; i += 4096) body[i] = i & 255;\n"
    "    const runs = mib >= 100 ? 2 : 3;\n"
    "    for (const [road, run] of Object.entries(roads)) {\n"
    "      const times = []; let error = null;\n"
    "      for (let i = 0; i < runs && !error; ++i) {\n"
    "        const start = performance.now();\n"
    "        try { await run(n, body); times.push(performance.now() - start); }\n"
    "        catch (e) { error = String(e && e.message || e); }\n"
    "      }\n"
    "      await report({ mib, road, ms: times.length ? median(times) : null, times, error });\n"
    "    }\n"
    "  }\n"
    "  await report({ done: true });\n"
    "})();\n"
    "</script>";

// The server side ---------------------------------------------------------------------------

static void allow_origin(SoupServerMessage* message) {
  // To the browser the plain HTTP server is another origin than the page's, so its replies are
  // readable only with this header. A request without an Origin header gets none back. The
  // no-store rule keeps a repeated GET from being timed against a cache.
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  const char* origin = soup_message_headers_get_one(request, "Origin");
  if (origin != NULL) soup_message_headers_replace(response, "Access-Control-Allow-Origin", origin);
  soup_message_headers_replace(response, "Cache-Control", "no-store");
}

// Reads the number after the first "n=", so n has to come before any parameter whose name ends in
// n. For "n=1048576&stream=pipe" parsing stops at the "&" and gives 1048576. A missing n gives 0,
// and a larger value is cut to the payload's size so that no road reads past the buffer.
static gsize query_size(GUri* uri) {
  const char* query = g_uri_get_query(uri);
  const char* n = query != NULL ? strstr(query, "n=") : NULL;
  gsize size = n != NULL ? (gsize)g_ascii_strtoull(n + 2, NULL, 10) : 0;
  return size > payload_size ? payload_size : size;
}

// Request bodies are counted as they arrive and never kept, as a real receiver that writes each
// chunk into its final buffer would do.
static void count_chunk(SoupServerMessage* message, GBytes* chunk, gpointer data) {
  (void)message;
  *(gsize*)data += g_bytes_get_size(chunk);
}

// Runs once the headers are in but before the body, the last moment at which accumulation can be
// switched off and the counter connected without missing a chunk.
static void on_early(SoupServer* server, SoupServerMessage* message, const char* path,
                     GHashTable* query, gpointer data) {
  (void)server;
  (void)path;
  (void)query;
  (void)data;
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  gsize* received = g_new0(gsize, 1);
  // The message owns the counter, so it lives as long as the signal handler that adds to it and is
  // still there when on_http reads it for /sink.
  g_object_set_data_full(G_OBJECT(message), "received", received, g_free);
  g_signal_connect(message, "got-chunk", G_CALLBACK(count_chunk), received);
}

// Runs on the thread of the server that got the request, after the whole body has arrived, so the
// count for /sink is final by then.
static void on_http(SoupServer* server, SoupServerMessage* message, const char* path,
                    GHashTable* query, gpointer data) {
  (void)server;
  (void)query;
  (void)data;
  const char* method = soup_server_message_get_method(message);
  // Done before the path is looked at, so that preflight and 404 replies carry the headers too.
  allow_origin(message);
  if (strcmp(method, "OPTIONS") == 0) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                 "Access-Control-Allow-Methods", "GET, POST");
    soup_server_message_set_status(message, 204, NULL);
    return;
  }
  if (strcmp(path, "/page") == 0) {
    char* page = g_strdup_printf(kPage, sizes_json, https_port, http_port, reference_base);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_TAKE, page,
                                     strlen(page));
    soup_server_message_set_status(message, 200, NULL);
    return;
  }
  if (strcmp(path, "/bytes") == 0) {
    // SOUP_MEMORY_STATIC sends straight from the payload without a copy, which holds because the
    // payload is never freed or changed while the servers run. The page and sink texts are handed
    // over with SOUP_MEMORY_TAKE instead, and libsoup frees them.
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC,
                                     (const char*)payload,
                                     query_size(soup_server_message_get_uri(message)));
    soup_server_message_set_status(message, 200, NULL);
    return;
  }
  if (strcmp(path, "/sink") == 0) {
    const gsize* received = g_object_get_data(G_OBJECT(message), "received");
    char* text = g_strdup_printf("%" G_GSIZE_FORMAT, received != NULL ? *received : 0);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_TAKE, text, strlen(text));
    soup_server_message_set_status(message, 200, NULL);
    return;
  }
  soup_server_message_set_status(message, 404, NULL);
}

// Passes the certificate to a new server thread and the chosen port back.
typedef struct {
  GTlsCertificate* certificate;  // NULL for plain HTTP
  // 0 means not listening yet; written and read under the lock.
  guint port;
  GMutex lock;
  GCond ready;
} ServerStart;

// Thread body of one server: sets it up on a main context of its own, reports the port, then runs
// the loop for the rest of the process.
static gpointer serve(gpointer data) {
  ServerStart* start = data;
  GMainContext* context = g_main_context_new();
  // Must come before the server listens: its sockets attach to the thread's default context, and
  // without this they would be served by the GTK main loop and share its delays.
  g_main_context_push_thread_default(context);
  SoupServer* server = soup_server_new("tls-certificate", start->certificate, NULL);
  soup_server_add_early_handler(server, NULL, on_early, NULL, NULL);
  soup_server_add_handler(server, NULL, on_http, NULL, NULL);
  GError* error = NULL;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the kernel pick a free one, so parallel runs do not collide; the real number is
  // read back from the server's URI below.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  if (!soup_server_listen(server, address,
                          start->certificate != NULL ? SOUP_SERVER_LISTEN_HTTPS : 0, &error)) {
    // Ending the process here matters, since start_server would otherwise wait forever for a port.
    fprintf(stderr, "cannot listen: %s\n", error->message);
    exit(1);
  }
  GSList* uris = soup_server_get_uris(server);
  g_mutex_lock(&start->lock);
  start->port = (guint)g_uri_get_port(uris->data);
  g_cond_signal(&start->ready);
  g_mutex_unlock(&start->lock);
  g_slist_free_full(uris, (GDestroyNotify)g_uri_unref);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);
  return NULL;
}

// Returns only when the server is listening, so the caller can use the port at once.
static guint start_server(GTlsCertificate* certificate) {
  ServerStart* start = g_new0(ServerStart, 1);
  start->certificate = certificate;
  g_mutex_init(&start->lock);
  g_cond_init(&start->ready);
  // Taken before the thread starts, so the port cannot be set and signalled between the check and
  // the wait. The loop checks the port again after each wake-up, because a condition may wake
  // without a signal.
  g_mutex_lock(&start->lock);
  g_thread_new("server", serve, start);
  while (start->port == 0) g_cond_wait(&start->ready, &start->lock);
  g_mutex_unlock(&start->lock);
  return start->port;
}

// The scheme side -----------------------------------------------------------------------------

typedef struct {
  int fd;
  gsize size;
} PipeWriter;

// Feeds the payload into the pipe from a separate thread. A pipe holds far less than a large body,
// so writing on the main thread would block before WebKit had been given the reading end.
static gpointer write_pipe(gpointer data) {
  PipeWriter* writer = data;
  gsize done = 0;
  while (done < writer->size) {
    // One write may take only part of what is left, so the loop goes on from the count already
    // written.
    const ssize_t n = write(writer->fd, payload + done, writer->size - done);
    if (n <= 0) break;
    done += (gsize)n;
  }
  // Closing the writing end is what lets the reader see the end of the stream.
  close(writer->fd);
  g_free(writer);
  return NULL;
}

// Finishes a scheme request with the stream as its body; size has to match what the stream
// delivers. The caller keeps its own reference to the stream and drops it afterwards.
static void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                    const char* type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      request_headers != NULL ? soup_message_headers_get_one(request_headers, "Origin") : NULL;
  if (origin != NULL) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
  // The response takes over the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

static void respond_text(WebKitURISchemeRequest* request, const char* text) {
  // The stream gets a copy that it frees itself, because WebKit may read it after the caller's
  // buffer is gone, as with the count on the stack in on_scheme.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text), -1, g_free);
  respond(request, stream, (gint64)strlen(text), "text/plain");
  g_object_unref(stream);
}

// Runs on the main thread, unlike on_http, so whatever it does by blocking also holds up the
// window.
static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (strcmp(method, "OPTIONS") == 0) {
    respond_text(request, "");
    return;
  }
  if (strcmp(path, "/bytes") == 0) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, NULL);
    const gsize size = query_size(uri);
    const gboolean pipe_stream = strstr(g_uri_get_query(uri), "stream=pipe") != NULL;
    g_uri_unref(uri);
    GInputStream* stream;
    if (pipe_stream) {
      int ends[2];
      // Without a pipe this road cannot be measured at all, so the program stops.
      if (pipe(ends) != 0) abort();
      PipeWriter* writer = g_new0(PipeWriter, 1);
      writer->fd = ends[1];
      writer->size = size;
      g_thread_unref(g_thread_new("pipe", write_pipe, writer));
      // TRUE makes the stream close the reading end when it is done.
      stream = g_unix_input_stream_new(ends[0], TRUE);
    } else {
      // No free function is given, since the payload has to outlive every request.
      stream = g_memory_input_stream_new_from_data(payload, (gssize)size, NULL);
    }
    respond(request, stream, (gint64)size, "application/octet-stream");
    g_object_unref(stream);
    return;
  }
  if (strcmp(path, "/sink") == 0) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // Prints the body's stream type for the first sink request only, so the figures are not mixed
    // with repeats.
    static gboolean told = FALSE;
    if (!told && body != NULL) {
      fprintf(stderr, "request body stream: %s, seekable %d\n", G_OBJECT_TYPE_NAME(body),
              G_IS_SEEKABLE(body));
      told = TRUE;
    }
    gsize received = 0;
    // Static keeps 1 MiB off the stack; sharing it between calls works because they run one at a
    // time on the main thread.
    static guint8 buffer[1 << 20];
    for (;;) {
      const gssize n =
          body != NULL ? g_input_stream_read(body, buffer, sizeof buffer, NULL, NULL) : 0;
      // A read error ends the loop like the end of the body. The count is then too small, and the
      // page reports the mismatch as that road's error.
      if (n <= 0) break;
      received += (gsize)n;
    }
    if (body != NULL) g_object_unref(body);
    char text[32];
    snprintf(text, sizeof text, "%" G_GSIZE_FORMAT, received);
    respond_text(request, text);
    return;
  }
  if (strcmp(path, "/report") == 0) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // Zeroed, and filled with one byte less than its size, so the text stays terminated.
    char line[4096] = {0};
    gsize filled = 0;
    if (body != NULL) {
      g_input_stream_read_all(body, line, sizeof line - 1, &filled, NULL, NULL);
      g_object_unref(body);
    }
    printf("%s\n", line);
    // Lets a program reading the output through a pipe see each result as it comes.
    fflush(stdout);
    respond_text(request, "");
    // The page's last report is {"done":true}; it is printed and answered like the others before
    // the main loop is told to end.
    if (strstr(line, "\"done\"") != NULL) gtk_main_quit();
    return;
  }
  respond_text(request, "not found");
}

int main(int argc, char** argv) {
  // GTK takes its own options out of argv first, so the count below sees only the probe's
  // arguments.
  gtk_init(&argc, &argv);
  if (argc < 3) {
    fprintf(stderr, "usage: %s CERT.pem KEY.pem [MiB ...]\n", argv[0]);
    return 2;
  }
  GError* error = NULL;
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(argv[1], argv[2], &error);
  if (certificate == NULL) {
    fprintf(stderr, "cannot read the certificate: %s\n", error->message);
    return 1;
  }
  GString* sizes = g_string_new("[");
  // Starting at 1 gives a payload of at least 1 MiB, also when no size is given.
  gsize largest = 1;
  for (int i = 3; i < argc; ++i) {
    const gsize mib = (gsize)g_ascii_strtoull(argv[i], NULL, 10);
    if (mib > largest) largest = mib;
    g_string_append_printf(sizes, "%s%" G_GSIZE_FORMAT, i > 3 ? "," : "", mib);
  }
  // With no sizes the list is still just "[", and "1]" completes it to the default "[1]".
  g_string_append(sizes, argc > 3 ? "]" : "1]");
  g_strlcpy(sizes_json, sizes->str, sizeof sizes_json);
  g_string_free(sizes, TRUE);
  payload_size = largest * 1048576;
  payload = g_malloc(payload_size);
  // Spreads the index over the byte values so the body is not one repeated byte: index 1 gives
  // 158, index 2 gives 60.
  for (gsize i = 0; i < payload_size; ++i) payload[i] = (guint8)(i * 2654435761u >> 24);

  const char* reference = getenv("PROBE_REFERENCE");
  if (reference != NULL) reference_base = reference;
  // Payload and sizes must be complete by now, since the server threads read them without a lock.
  https_port = start_server(certificate);
  http_port = start_server(NULL);

  WebKitWebContext* context = webkit_web_context_new();
  // The scheme, its security flags and the trusted certificate are all set on the context before
  // the view loads the page. Unless it counts as secure, an https page's fetches to it would be
  // blocked as mixed content.
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  // The view must be created with this context; the default one knows neither the scheme nor the
  // certificate.
  GtkWidget* webview = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  gtk_container_add(GTK_CONTAINER(window), webview);
  // The console says why a fetch was refused (mixed content, certificate), on standard output.
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(webview));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  char* page = g_strdup_printf("https://127.0.0.1:%u/page", https_port);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), page);
  g_free(page);
  gtk_widget_show_all(window);
  // Returns after the page's final report; the server threads are still in their loops and end
  // with the process.
  gtk_main();
  return 0;
}
