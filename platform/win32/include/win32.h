// The platform layer: the Windows functions the system's code calls, as this
// platform provides them.
#pragma once

#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/memory.h"
#include "win32/messages.h"
#include "win32/msgbox.h"
#include "win32/paths.h"
#include "win32/process.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/settings.h"
#include "win32/sync.h"
#include "win32/system.h"
#include "win32/text.h"
#include "win32/types.h"
