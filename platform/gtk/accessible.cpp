#include "platform/gtk/accessible.h"
#include "platform/gtk/button.h"
#include "platform/gtk/windows.h"
#include "platform/win32/utf.h"

#include "platform/gtk/gtk_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace remvex::platform::gtk {

namespace {

using StateMask = std::uint64_t;
static_assert(ATK_STATE_LAST_DEFINED < 64, "one bit per state");

constexpr StateMask Bit(AtkStateType state) {
    return StateMask{1} << state;
}

// Types are registered by hand rather than with GLib's type macros, so that
// every GLib, GObject, ATK and GTK function this file uses is a plain call.

struct AreaAccessible;

// One control. The handle is cleared once the control is gone; the parent
// pointer (accessible_parent) is the area's accessible, held without a
// reference and cleared when that goes.
struct ControlAccessible {
    AtkObject object;
    HWND handle;
    StateMask announced; // the states clients last heard of
    RECT bounds;         // the place they last heard of, in the dialog
};
struct ControlAccessibleClass {
    AtkObjectClass parent;
};

// The drawing area's accessible: one child per control of the dialog.
struct AreaAccessible {
    GtkWidgetAccessible widget;
    HWND dialog;
    std::vector<ControlAccessible*>* controls; // made when first asked for; owns a reference each
};
struct AreaAccessibleClass {
    GtkWidgetAccessibleClass parent;
};

struct DialogArea {
    GtkDrawingArea area;
    HWND dialog;
    AreaAccessible* accessible; // once GTK has made it
};
struct DialogAreaClass {
    GtkDrawingAreaClass parent;
};

gpointer g_areaAccessibleParent = nullptr; // GtkWidgetAccessible's class

GType ControlAccessibleType();
GType AreaAccessibleType();
GType DialogAreaType();

ControlAccessible* AsControl(gpointer object) {
    return static_cast<ControlAccessible*>(object);
}
AtkObject* AsAtk(gpointer object) {
    return static_cast<AtkObject*>(object);
}

// --- What a control is, in ATK's terms ---

AtkRole RoleOf(const WindowPtr& w) {
    if (w->className == kButtonClass) {
        if (IsCheckBox(w->style)) {
            return ATK_ROLE_CHECK_BOX;
        }
        if (IsPushButton(w->style)) {
            return ATK_ROLE_PUSH_BUTTON;
        }
    }
    return ATK_ROLE_UNKNOWN;
}

// Shown: it and every window above it are visible.
bool Showing(const WindowPtr& w) {
    for (WindowPtr at = w; at; at = Find(at->parent)) {
        if (!at->IsVisible()) {
            return false;
        }
        if (at->parent == nullptr) {
            break;
        }
    }
    return true;
}

bool Usable(const WindowPtr& w) {
    return w->IsEnabled() && w->IsVisible();
}

StateMask StatesOf(const WindowPtr& w) {
    StateMask states = 0;
    if (w->IsEnabled()) {
        states |= Bit(ATK_STATE_ENABLED) | Bit(ATK_STATE_SENSITIVE);
    }
    if (w->IsVisible()) {
        states |= Bit(ATK_STATE_VISIBLE);
    }
    if (Showing(w)) {
        states |= Bit(ATK_STATE_SHOWING);
    }
    // As the dialog manager moves the focus: only to a visible, enabled control.
    if (Usable(w)) {
        states |= Bit(ATK_STATE_FOCUSABLE);
    }
    if (FocusWindow() == w->handle) {
        states |= Bit(ATK_STATE_FOCUSED);
    }
    if (w->className == kButtonClass) {
        if (IsCheckBox(w->style)) {
            states |= Bit(ATK_STATE_CHECKABLE);
            if (w->check == BST_CHECKED) {
                states |= Bit(ATK_STATE_CHECKED);
            }
        } else if ((w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            states |= Bit(ATK_STATE_DEFAULT);
        }
    }
    return states;
}

// The control's window, while it exists.
WindowPtr WindowOf(ControlAccessible* self) {
    if (self->handle == nullptr) {
        return nullptr;
    }
    WindowPtr w = Find(self->handle);
    return w && !w->destroying ? w : nullptr;
}

// The control's rectangle in its dialog's client area.
RECT PlaceInDialog(const WindowPtr& w) {
    RECT rect = w->rect;
    for (WindowPtr up = Find(w->parent); up && up->parent; up = Find(up->parent)) {
        rect.left += up->rect.left;
        rect.right += up->rect.left;
        rect.top += up->rect.top;
        rect.bottom += up->rect.top;
    }
    return rect;
}

// --- The control's accessible ---

AtkStateSet* ControlRefStateSet(AtkObject* object) {
    AtkStateSet* set = atk_state_set_new();
    WindowPtr w = WindowOf(AsControl(object));
    if (!w) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    StateMask states = StatesOf(w);
    for (int s = 0; s < ATK_STATE_LAST_DEFINED; ++s) {
        if (states & Bit(static_cast<AtkStateType>(s))) {
            atk_state_set_add_state(set, static_cast<AtkStateType>(s));
        }
    }
    return set;
}

gint ControlIndexInParent(AtkObject* object) {
    auto* area = reinterpret_cast<AreaAccessible*>(object->accessible_parent);
    if (area == nullptr || area->controls == nullptr) {
        return -1;
    }
    auto& list = *area->controls;
    auto at = std::find(list.begin(), list.end(), AsControl(object));
    return at == list.end() ? -1 : static_cast<gint>(at - list.begin());
}

void ControlClassInit(gpointer klass, gpointer) {
    auto* atk = static_cast<AtkObjectClass*>(klass);
    atk->ref_state_set = ControlRefStateSet;
    atk->get_index_in_parent = ControlIndexInParent;
}

// The action is a click: BM_CLICK through the message queue, so the control
// sees it as the mouse's press and release, in order with all other input,
// and tells the dialog with BN_CLICKED. A disabled or hidden control does
// nothing, as it would for the mouse.
gboolean DoAction(AtkAction* action, gint index) {
    WindowPtr w = WindowOf(AsControl(action));
    if (index != 0 || !w || !Usable(w)) {
        return FALSE;
    }
    return PostMessageW(w->handle, BM_CLICK, 0, 0) ? TRUE : FALSE;
}

gint ActionCount(AtkAction*) {
    return 1;
}

const gchar* ActionName(AtkAction*, gint index) {
    return index == 0 ? "click" : nullptr;
}

void ActionInit(gpointer iface, gpointer) {
    auto* action = static_cast<AtkActionIface*>(iface);
    action->do_action = DoAction;
    action->get_n_actions = ActionCount;
    action->get_name = ActionName;
    action->get_localized_name = ActionName;
}

GtkWidget* AreaWidget(ControlAccessible* self) {
    AtkObject* parent = self->object.accessible_parent;
    return parent ? gtk_accessible_get_widget(reinterpret_cast<GtkAccessible*>(parent)) : nullptr;
}

void GetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                AtkCoordType type) {
    *x = *y = *width = *height = -1;
    auto* self = AsControl(component);
    WindowPtr w = WindowOf(self);
    if (!w) {
        return;
    }
    RECT place = PlaceInDialog(w);
    *width = place.right - place.left;
    *height = place.bottom - place.top;
    if (type == ATK_XY_PARENT) {
        *x = place.left;
        *y = place.top;
        return;
    }
    // The drawing area covers the dialog's client area exactly.
    GtkWidget* area = AreaWidget(self);
    GdkWindow* window = area ? gtk_widget_get_window(area) : nullptr;
    if (window == nullptr) {
        return;
    }
    gint originX = 0, originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    *x = originX + place.left;
    *y = originY + place.top;
    if (type == ATK_XY_WINDOW) {
        gint topX = 0, topY = 0;
        gdk_window_get_origin(gdk_window_get_toplevel(window), &topX, &topY);
        *x -= topX;
        *y -= topY;
    }
}

gboolean GrabFocus(AtkComponent* component) {
    WindowPtr w = WindowOf(AsControl(component));
    if (!w || !Usable(w)) {
        return FALSE;
    }
    SetFocus(w->handle);
    return TRUE;
}

AtkLayer GetLayer(AtkComponent*) {
    return ATK_LAYER_WIDGET;
}

void ComponentInit(gpointer iface, gpointer) {
    auto* component = static_cast<AtkComponentIface*>(iface);
    component->get_extents = GetExtents;
    component->grab_focus = GrabFocus;
    component->get_layer = GetLayer;
}

GType ControlAccessibleType() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(ControlAccessibleClass);
        info.class_init = ControlClassInit;
        info.instance_size = sizeof(ControlAccessible);
        GType t = g_type_register_static(atk_object_get_type(), "RemvexControlAccessible", &info,
                                         static_cast<GTypeFlags>(0));
        GInterfaceInfo action{ActionInit, nullptr, nullptr};
        g_type_add_interface_static(t, atk_action_get_type(), &action);
        GInterfaceInfo component{ComponentInit, nullptr, nullptr};
        g_type_add_interface_static(t, atk_component_get_type(), &component);
        return t;
    }();
    return type;
}

ControlAccessible* NewControl(AreaAccessible* area, const WindowPtr& w) {
    auto* self = AsControl(g_object_new(ControlAccessibleType(), nullptr));
    self->handle = w->handle;
    self->object.accessible_parent = AsAtk(area);
    atk_object_set_role(&self->object, RoleOf(w));
    atk_object_set_name(&self->object, ToUtf8(w->text).c_str());
    self->announced = StatesOf(w);
    self->bounds = PlaceInDialog(w);
    return self;
}

// The control is gone for good: clients hear so, and it leaves the tree.
void Retire(ControlAccessible* self) {
    if (self->handle != nullptr) {
        self->handle = nullptr;
        atk_object_notify_state_change(&self->object, ATK_STATE_DEFUNCT, TRUE);
    }
    self->object.accessible_parent = nullptr;
}

// --- The drawing area's accessible ---

// The controls' accessibles, with one made for every control that has none yet.
std::vector<ControlAccessible*>& Controls(AreaAccessible* self) {
    bool first = self->controls == nullptr;
    if (first) {
        self->controls = new std::vector<ControlAccessible*>;
    }
    auto& list = *self->controls;
    WindowPtr dialog = Find(self->dialog);
    if (!dialog || dialog->destroying) {
        return list;
    }
    for (HWND handle : dialog->children) {
        bool known = std::any_of(list.begin(), list.end(),
                                 [&](ControlAccessible* c) { return c->handle == handle; });
        WindowPtr child = Find(handle);
        if (known || !child || child->destroying) {
            continue;
        }
        list.push_back(NewControl(self, child));
        if (!first) {
            g_signal_emit_by_name(self, "children-changed::add",
                                  static_cast<guint>(list.size() - 1), list.back());
        }
    }
    return list;
}

void AreaInitialize(AtkObject* object, gpointer data) {
    static_cast<AtkObjectClass*>(g_areaAccessibleParent)->initialize(object, data);
    auto* self = reinterpret_cast<AreaAccessible*>(object);
    auto* area = static_cast<DialogArea*>(data);
    self->dialog = area->dialog;
    area->accessible = self;
    // A plain container: readers go straight on to the controls.
    atk_object_set_role(object, ATK_ROLE_FILLER);
}

gint AreaChildCount(AtkObject* object) {
    return static_cast<gint>(Controls(reinterpret_cast<AreaAccessible*>(object)).size());
}

AtkObject* AreaRefChild(AtkObject* object, gint index) {
    auto& list = Controls(reinterpret_cast<AreaAccessible*>(object));
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return nullptr;
    }
    return AsAtk(g_object_ref(list[static_cast<std::size_t>(index)]));
}

// The widget is being destroyed: every control goes with it.
void AreaWidgetUnset(GtkAccessible* accessible) {
    auto* self = reinterpret_cast<AreaAccessible*>(accessible);
    if (GtkWidget* widget = gtk_accessible_get_widget(accessible)) {
        reinterpret_cast<DialogArea*>(widget)->accessible = nullptr;
    }
    if (self->controls != nullptr) {
        auto controls = std::move(*self->controls);
        delete self->controls;
        self->controls = nullptr;
        for (ControlAccessible* c : controls) {
            Retire(c);
            g_object_unref(c);
        }
    }
    auto* parent = static_cast<GtkAccessibleClass*>(g_areaAccessibleParent);
    if (parent->widget_unset != nullptr) {
        parent->widget_unset(accessible);
    }
}

void AreaFinalize(GObject* object) {
    auto* self = reinterpret_cast<AreaAccessible*>(object);
    if (self->controls != nullptr) {
        for (ControlAccessible* c : *self->controls) {
            Retire(c);
            g_object_unref(c);
        }
        delete self->controls;
        self->controls = nullptr;
    }
    static_cast<GObjectClass*>(g_areaAccessibleParent)->finalize(object);
}

void AreaClassInit(gpointer klass, gpointer) {
    g_areaAccessibleParent = g_type_class_peek_parent(klass);
    static_cast<GObjectClass*>(klass)->finalize = AreaFinalize;
    auto* atk = static_cast<AtkObjectClass*>(klass);
    atk->initialize = AreaInitialize;
    atk->get_n_children = AreaChildCount;
    atk->ref_child = AreaRefChild;
    static_cast<GtkAccessibleClass*>(klass)->widget_unset = AreaWidgetUnset;
}

GType AreaAccessibleType() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(AreaAccessibleClass);
        info.class_init = AreaClassInit;
        info.instance_size = sizeof(AreaAccessible);
        return g_type_register_static(gtk_widget_accessible_get_type(), "RemvexAreaAccessible",
                                      &info, static_cast<GTypeFlags>(0));
    }();
    return type;
}

void DialogAreaClassInit(gpointer klass, gpointer) {
    gtk_widget_class_set_accessible_type(static_cast<GtkWidgetClass*>(klass), AreaAccessibleType());
}

GType DialogAreaType() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(DialogAreaClass);
        info.class_init = DialogAreaClassInit;
        info.instance_size = sizeof(DialogArea);
        return g_type_register_static(gtk_drawing_area_get_type(), "RemvexDialogArea", &info,
                                      static_cast<GTypeFlags>(0));
    }();
    return type;
}

void Announce(ControlAccessible* c, StateMask states, bool on) {
    for (int s = 0; s < ATK_STATE_LAST_DEFINED; ++s) {
        if (states & Bit(static_cast<AtkStateType>(s))) {
            atk_object_notify_state_change(&c->object, static_cast<AtkStateType>(s),
                                           on ? TRUE : FALSE);
        }
    }
}

} // namespace

GtkWidget* NewDialogArea(HWND dialog) {
    auto* area = static_cast<DialogArea*>(g_object_new(DialogAreaType(), nullptr));
    area->dialog = dialog;
    return reinterpret_cast<GtkWidget*>(area);
}

namespace {

using AddListener = guint (*)(GSignalEmissionHook, const gchar*);
AddListener g_addListener = nullptr; // the toolkit's own

gboolean AnnounceWhenIdle(gpointer) {
    AnnounceActiveWindows();
    return G_SOURCE_REMOVE;
}

// The bridge puts its listeners in only once it knows of a client, the one for window
// activation among them: whatever window got the focus before then is told now.
guint AddGlobalListener(GSignalEmissionHook listener, const gchar* type) {
    guint id = g_addListener(listener, type);
    if (id != 0 && type != nullptr &&
        (std::strcmp(type, "window:activate") == 0 ||
         std::strcmp(type, "Atk:AtkWindow:activate") == 0)) {
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, AnnounceWhenIdle, nullptr, nullptr);
    }
    return id;
}

} // namespace

void AnnounceActiveWindowsOnceHeard() {
    if (g_addListener != nullptr) {
        return;
    }
    // Kept for the process: the toolkit's class, which it filled in as it started.
    auto* klass = static_cast<AtkUtilClass*>(g_type_class_ref(atk_util_get_type()));
    if (klass->add_global_event_listener == nullptr) {
        return;
    }
    g_addListener = klass->add_global_event_listener;
    klass->add_global_event_listener = AddGlobalListener;
}

void AnnounceActiveWindows() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
        g_object_ref(l->data); // clients may call back while they hear
    }
    for (GList* l = windows; l != nullptr; l = l->next) {
        auto* window = static_cast<GtkWindow*>(l->data);
        if (gtk_window_is_active(window)) {
            AtkObject* accessible = gtk_widget_get_accessible(reinterpret_cast<GtkWidget*>(window));
            atk_object_notify_state_change(accessible, ATK_STATE_ACTIVE, TRUE);
            g_signal_emit_by_name(accessible, "activate");
        }
        g_object_unref(window);
    }
    g_list_free(windows);
}

void SyncAccessibles(GtkWidget* widget) {
    AreaAccessible* self = reinterpret_cast<DialogArea*>(widget)->accessible;
    if (self == nullptr || self->controls == nullptr) {
        return; // no client has asked for the controls
    }
    // Clients may call back into the tree while they hear of a change, so the
    // list is walked as a copy, each entry held.
    std::vector<ControlAccessible*> list = Controls(self);
    for (ControlAccessible* c : list) {
        g_object_ref(c);
    }
    // What goes off first, then what comes on: the focus leaves one control
    // before it reaches the next.
    std::vector<StateMask> now(list.size(), 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        ControlAccessible* c = list[i];
        WindowPtr w = WindowOf(c);
        if (!w) {
            auto& live = *self->controls;
            auto at = std::find(live.begin(), live.end(), c);
            if (at != live.end()) {
                auto index = static_cast<guint>(at - live.begin());
                live.erase(at);
                Retire(c);
                g_signal_emit_by_name(self, "children-changed::remove", index, c);
                g_object_unref(c); // the list's reference
            }
            continue;
        }
        std::string name = ToUtf8(w->text);
        const gchar* old = atk_object_get_name(&c->object);
        if (old == nullptr || name != old) {
            atk_object_set_name(&c->object, name.c_str());
        }
        RECT place = PlaceInDialog(w);
        if (std::memcmp(&place, &c->bounds, sizeof place) != 0) {
            c->bounds = place;
            AtkRectangle bounds{place.left, place.top, place.right - place.left,
                                place.bottom - place.top};
            g_signal_emit_by_name(c, "bounds-changed", &bounds);
        }
        now[i] = StatesOf(w);
        StateMask off = c->announced & ~now[i];
        c->announced &= ~off;
        Announce(c, off, false);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        ControlAccessible* c = list[i];
        StateMask on = now[i] & ~c->announced;
        if (c->handle != nullptr && on != 0) {
            c->announced |= on;
            Announce(c, on, true);
            if (on & Bit(ATK_STATE_FOCUSED)) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                atk_focus_tracker_notify(&c->object); // the "focus" event readers follow
                G_GNUC_END_IGNORE_DEPRECATIONS
            }
        }
        g_object_unref(c);
    }
}

} // namespace remvex::platform::gtk
