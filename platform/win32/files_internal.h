// Internal: kept while callers move to internal.h.
#pragma once

#include "platform/win32/internal.h"
