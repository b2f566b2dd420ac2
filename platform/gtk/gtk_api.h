// Internal: the GTK stack (GTK, GDK, GLib, GObject, cairo, Pango, fontconfig,
// ATK), loaded by name from the system's libraries when the first window needs
// it, so that a start that never opens a window never maps any of it.
//
// Every function of the stack that the backend calls is in the list below.
// Backend files include this header instead of the GTK headers; the names then
// call through the table (the redirection is generated from the list), and the
// program links none of the libraries, so a call missing here fails to link.
// To call another function, add one line: X(Library, function_name).
#pragma once

#include <atk-bridge.h>
#include <fontconfig/fontconfig.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

// clang-format off
#define REMVEX_GTK_API(X) \
    X(Fontconfig, FcInit) \
    X(GLib, g_free) \
    X(GLib, g_idle_add_full) \
    X(GLib, g_list_append) \
    X(GLib, g_list_free) \
    X(GLib, g_list_free_full) \
    X(GLib, g_main_context_iteration) \
    X(GLib, g_main_context_wakeup) \
    X(GLib, g_set_prgname) \
    X(GLib, g_timeout_add_full) \
    X(GLib, g_variant_get) \
    X(GLib, g_variant_type_checked_) \
    X(GLib, g_variant_unref) \
    X(GObject, g_object_get) \
    X(GObject, g_object_new) \
    X(GObject, g_object_ref) \
    X(GObject, g_object_unref) \
    X(GObject, g_signal_connect_data) \
    X(GObject, g_signal_emit_by_name) \
    X(GObject, g_type_add_interface_static) \
    X(GObject, g_type_check_instance_cast) \
    X(GObject, g_type_check_instance_is_a) \
    X(GObject, g_type_class_ref) \
    X(GObject, g_type_class_peek_parent) \
    X(GObject, g_type_register_static) \
    X(Gio, g_cancellable_cancel) \
    X(Gio, g_cancellable_new) \
    X(Gio, g_dbus_address_escape_value) \
    X(Gio, g_dbus_connection_call_sync) \
    X(Gio, g_dbus_connection_close_sync) \
    X(Gio, g_dbus_connection_new_for_address_sync) \
    X(GdkPixbuf, gdk_pixbuf_get_pixels) \
    X(GdkPixbuf, gdk_pixbuf_get_rowstride) \
    X(GdkPixbuf, gdk_pixbuf_new) \
    X(Gdk, gdk_display_get_default) \
    X(Gdk, gdk_display_get_default_seat) \
    X(Gdk, gdk_display_get_monitor) \
    X(Gdk, gdk_display_get_n_monitors) \
    X(Gdk, gdk_display_get_primary_monitor) \
    X(Gdk, gdk_event_free) \
    X(Gdk, gdk_event_get_time) \
    X(Gdk, gdk_event_new) \
    X(Gdk, gdk_event_put) \
    X(Gdk, gdk_event_set_device) \
    X(Gdk, gdk_keymap_get_entries_for_keyval) \
    X(Gdk, gdk_keymap_get_for_display) \
    X(Gdk, gdk_monitor_get_scale_factor) \
    X(Gdk, gdk_monitor_get_workarea) \
    X(Gdk, gdk_screen_get_default) \
    X(Gdk, gdk_screen_get_root_window) \
    X(Gdk, gdk_seat_get_keyboard) \
    X(Gdk, gdk_seat_get_pointer) \
    X(Gdk, gdk_window_get_display) \
    X(Gdk, gdk_window_get_height) \
    X(Gdk, gdk_window_get_origin) \
    X(Gdk, gdk_window_get_scale_factor) \
    X(Gdk, gdk_window_get_toplevel) \
    X(Gdk, gdk_window_get_type) \
    X(Gdk, gdk_window_get_width) \
    X(Gdk, gdk_window_set_decorations) \
    X(Gdk, gdk_window_set_functions) \
    X(Gtk, gtk_accessible_get_widget) \
    X(Gtk, gtk_container_add) \
    X(Gtk, gtk_container_get_type) \
    X(Gtk, gtk_disable_setlocale) \
    X(Gtk, gtk_drawing_area_get_type) \
    X(Gtk, gtk_drawing_area_new) \
    X(Gtk, gtk_init_check) \
    X(Gtk, gtk_settings_get_default) \
    X(Gtk, gtk_widget_accessible_get_type) \
    X(Gtk, gtk_widget_add_events) \
    X(Gtk, gtk_widget_class_set_accessible_type) \
    X(Gtk, gtk_widget_destroy) \
    X(Gtk, gtk_widget_get_accessible) \
    X(Gtk, gtk_widget_get_window) \
    X(Gtk, gtk_widget_hide) \
    X(Gtk, gtk_widget_queue_draw) \
    X(Gtk, gtk_widget_realize) \
    X(Gtk, gtk_widget_set_size_request) \
    X(Gtk, gtk_widget_show) \
    X(Gtk, gtk_window_deiconify) \
    X(Gtk, gtk_window_get_type) \
    X(Gtk, gtk_window_iconify) \
    X(Gtk, gtk_window_is_active) \
    X(Gtk, gtk_window_list_toplevels) \
    X(Gtk, gtk_window_move) \
    X(Gtk, gtk_window_new) \
    X(Gtk, gtk_window_set_decorated) \
    X(Gtk, gtk_window_set_deletable) \
    X(Gtk, gtk_window_set_icon_list) \
    X(Gtk, gtk_window_set_resizable) \
    X(Gtk, gtk_window_set_title) \
    X(Gtk, gtk_window_set_type_hint) \
    X(AtkBridge, atk_bridge_adaptor_init) \
    X(Atk, atk_action_get_type) \
    X(Atk, atk_component_get_type) \
    X(Atk, atk_focus_tracker_notify) \
    X(Atk, atk_object_get_name) \
    X(Atk, atk_object_get_type) \
    X(Atk, atk_object_notify_state_change) \
    X(Atk, atk_object_set_name) \
    X(Atk, atk_object_set_role) \
    X(Atk, atk_state_set_add_state) \
    X(Atk, atk_state_set_new) \
    X(Atk, atk_util_get_type) \
    X(Cairo, cairo_clip) \
    X(Cairo, cairo_create) \
    X(Cairo, cairo_destroy) \
    X(Cairo, cairo_fill) \
    X(Cairo, cairo_image_surface_create) \
    X(Cairo, cairo_image_surface_create_for_data) \
    X(Cairo, cairo_image_surface_get_data) \
    X(Cairo, cairo_image_surface_get_stride) \
    X(Cairo, cairo_line_to) \
    X(Cairo, cairo_move_to) \
    X(Cairo, cairo_paint) \
    X(Cairo, cairo_rectangle) \
    X(Cairo, cairo_restore) \
    X(Cairo, cairo_save) \
    X(Cairo, cairo_set_dash) \
    X(Cairo, cairo_set_line_width) \
    X(Cairo, cairo_set_source_rgb) \
    X(Cairo, cairo_set_source_surface) \
    X(Cairo, cairo_stroke) \
    X(Cairo, cairo_surface_destroy) \
    X(Cairo, cairo_surface_flush) \
    X(Cairo, cairo_translate) \
    X(Pango, pango_context_load_font) \
    X(Pango, pango_context_set_language) \
    X(Pango, pango_font_describe) \
    X(Pango, pango_font_description_free) \
    X(Pango, pango_font_description_get_family) \
    X(Pango, pango_font_description_new) \
    X(Pango, pango_font_description_set_absolute_size) \
    X(Pango, pango_font_description_set_family) \
    X(Pango, pango_font_description_set_style) \
    X(Pango, pango_font_description_set_weight) \
    X(Pango, pango_font_get_metrics) \
    X(Pango, pango_font_map_create_context) \
    X(Pango, pango_font_metrics_get_ascent) \
    X(Pango, pango_font_metrics_get_descent) \
    X(Pango, pango_font_metrics_unref) \
    X(Pango, pango_language_from_string) \
    X(Pango, pango_layout_get_pixel_extents) \
    X(Pango, pango_layout_get_pixel_size) \
    X(Pango, pango_layout_get_unknown_glyphs_count) \
    X(Pango, pango_layout_new) \
    X(Pango, pango_layout_set_font_description) \
    X(Pango, pango_layout_set_text) \
    X(PangoCairo, pango_cairo_font_map_get_default) \
    X(PangoCairo, pango_cairo_show_layout) \
    X(PangoCairo, pango_cairo_update_layout)
// clang-format on

namespace remvex::platform::gtk::api {

// Each library by its run-time name (soname), found as the dynamic linker finds
// a program's own libraries: never by a path, never beside the program.
#define REMVEX_GTK_LIBRARIES(L)                                                                    \
    L(GLib, "libglib-2.0.so.0")                                                                    \
    L(GObject, "libgobject-2.0.so.0")                                                              \
    L(Gio, "libgio-2.0.so.0")                                                                      \
    L(GdkPixbuf, "libgdk_pixbuf-2.0.so.0")                                                         \
    L(Gdk, "libgdk-3.so.0")                                                                        \
    L(Gtk, "libgtk-3.so.0")                                                                        \
    L(Cairo, "libcairo.so.2")                                                                      \
    L(Pango, "libpango-1.0.so.0")                                                                  \
    L(PangoCairo, "libpangocairo-1.0.so.0")                                                        \
    L(Fontconfig, "libfontconfig.so.1")                                                            \
    L(Atk, "libatk-1.0.so.0")                                                                      \
    L(AtkBridge, "libatk-bridge-2.0.so.0")                                                         \
    L(X11, "libX11.so.6")

enum class Library {
#define REMVEX_GTK_LIBRARY_ENUM(name, soname) name,
    REMVEX_GTK_LIBRARIES(REMVEX_GTK_LIBRARY_ENUM)
#undef REMVEX_GTK_LIBRARY_ENUM
};

// A deprecated function in the list is called knowingly; naming its type is no use of it.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
struct Table {
#define REMVEX_GTK_SLOT(library, name) decltype(&::name) name = nullptr;
    REMVEX_GTK_API(REMVEX_GTK_SLOT)
#undef REMVEX_GTK_SLOT
};
G_GNUC_END_IGNORE_DEPRECATIONS

extern Table table;

// Loads one library and resolves its names, once per process; false when the
// library or one of its names is missing (its names then stay unset).
bool Load(Library library);
// Every library of the list: true when the whole stack is there.
bool LoadAll();

} // namespace remvex::platform::gtk::api

// The names of the list, from here on, call through the table.
#ifndef REMVEX_GTK_API_TABLE_ONLY
#include "platform/gtk/gtk_api_calls.h"
#endif
