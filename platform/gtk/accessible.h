// Internal: the dialog's controls as accessible objects (ATK), so that screen
// readers and other AT-SPI clients see each one with its role, text, states
// and click action. GTK only knows the one drawing area the controls are
// painted in; its accessible gets one child per control, made when a client
// first asks for them, and kept in step with the window table afterwards.
#pragma once

#include "platform/win32/window.h"

typedef struct _GtkWidget GtkWidget;

namespace remvex::platform::gtk {

// The drawing area a dialog's client area is painted in.
GtkWidget* NewDialogArea(HWND dialog);

// Brings the accessible objects of the area's controls in step with the
// window table, announcing what changed (text, states, place, focus). Cheap
// when no client has asked for them: nothing exists to update then.
void SyncAccessibles(GtkWidget* area);

// Tells clients which window is the active one, as GTK does when a window gets
// the focus.
void AnnounceActiveWindows();
// Before the bridge starts: each time the bridge puts in its listeners, which it
// does only once it knows of a client, the active window is told, as no one could
// hear it get the focus before then (a bridge that comes up after the dialog was
// shown, or a reader that comes later).
void AnnounceActiveWindowsOnceHeard();

} // namespace remvex::platform::gtk
