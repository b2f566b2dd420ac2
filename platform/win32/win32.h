// Everything the system code uses of the operating system.
#pragma once

#include "platform/win32/commctrl.h"
#include "platform/win32/files.h"
#include "platform/win32/find.h"
#include "platform/win32/handles.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/shell.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/types.h"
