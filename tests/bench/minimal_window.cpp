// The yardstick for the dialog's start-up: the smallest GTK 3 program that shows
// what the dialog's first paint shows, a window of its size with its caption, a
// label and a button in the same Chinese text (so the same fonts are loaded for
// the same glyphs), until it is closed. GTK's accessibility bridge comes up as in
// any GTK program.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Mervo游戏浏览器 卸载");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 300);
    GtkWidget* box = gtk_fixed_new();
    GtkWidget* label = gtk_label_new("删除在本机上保存的个人配置数据");
    gtk_fixed_put(GTK_FIXED(box), label, 138, 90);
    GtkWidget* button = gtk_button_new_with_label("卸载");
    gtk_widget_set_size_request(button, 120, 42);
    gtk_fixed_put(GTK_FIXED(box), button, 180, 129);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
