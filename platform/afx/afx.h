// The class framework the system code is written against.
#pragma once

#include "platform/win32/version.h"
#include "platform/win32/win32.h"
#include "platform/win32/window.h"

#include "platform/afx/app.h"
#include "platform/afx/cstring.h"
#include "platform/afx/dialog.h"
#include "platform/afx/filefind.h"
#include "platform/afx/gdi.h"
#include "platform/afx/msgmap.h"
#include "platform/afx/thread.h"
#include "platform/afx/wnd.h"
