// A window of another process that files are dragged from, for the window tests, the way a file
// manager offers them: a text/uri-list for copying or moving.
//
//   vossel_drag_source X Y WIDTH HEIGHT URI...
//
// prints "ready" once mapped; a drag that starts with button 1 on the window offers the URIs.
// When a drag ends it prints "failed" if no target took it, then "end".
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static void on_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                        guint info, guint time, gpointer user_data) {
  (void)widget, (void)context, (void)info, (void)time;
  gtk_selection_data_set_uris(data, (gchar**)user_data);
}

static gboolean on_failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result,
                          gpointer user_data) {
  (void)widget, (void)context, (void)result, (void)user_data;
  printf("failed\n");
  fflush(stdout);
  return TRUE;  // no slide-back animation: the test moves on at once
}

static void on_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)context, (void)user_data;
  printf("end\n");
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
  if (argc < 6) {
    fprintf(stderr, "usage: %s X Y WIDTH HEIGHT URI...\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "vossel drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[3]), atoi(argv[4]));
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));

  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  static const GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY | GDK_ACTION_MOVE);
  // argv is terminated by NULL, as gtk_selection_data_set_uris wants its list.
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), argv + 5);
  g_signal_connect(area, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
