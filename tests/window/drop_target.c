// A window of another process that accepts dropped files, for the window tests: it says on
// standard output when it is on screen and what each drop brought.
//
//   vossel_drop_target X Y WIDTH HEIGHT
//
// prints "ready" once mapped, then per drop one "uri <uri>" line per file and one line
// "actions <offered> suggested <suggested>" naming the drag's actions.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static void print_actions(GdkDragAction actions) {
  const char* names[] = {"copy", "move", "link", "ask"};
  const GdkDragAction bits[] = {GDK_ACTION_COPY, GDK_ACTION_MOVE, GDK_ACTION_LINK, GDK_ACTION_ASK};
  int printed = 0;
  for (size_t i = 0; i < sizeof bits / sizeof bits[0]; ++i) {
    if (actions & bits[i]) {
      printf("%s%s", printed ? "," : "", names[i]);
      printed = 1;
    }
  }
  if (!printed) printf("none");
}

static void on_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                             GtkSelectionData* data, guint info, guint time, gpointer user_data) {
  (void)widget, (void)x, (void)y, (void)info, (void)time, (void)user_data;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != NULL && *uri != NULL; ++uri) printf("uri %s\n", *uri);
  g_strfreev(uris);
  printf("actions ");
  print_actions(gdk_drag_context_get_actions(context));
  printf(" suggested ");
  print_actions(gdk_drag_context_get_suggested_action(context));
  printf("\n");
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
  (void)widget, (void)event, (void)user_data;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    fprintf(stderr, "usage: %s X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "vossel drop target");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[3]), atoi(argv[4]));
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));

  // Every action is accepted, so what the drop reports is what the source offered.
  static const GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, targets, 1,
                    GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data_received), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
