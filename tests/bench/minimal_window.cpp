// The yardstick for the dialog's start-up: the smallest GTK 3 program that shows
// a 480x400 window with one button, until it is closed.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 400);
    GtkWidget* box = gtk_fixed_new();
    GtkWidget* button = gtk_button_new_with_label("OK");
    gtk_fixed_put(GTK_FIXED(box), button, 180, 172);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
