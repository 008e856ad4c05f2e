// Globals shared by the device-detection code and the device libraries.
#pragma once

#include <wx/thread.h>

// Guards the device list and the disk-mode iPod registry. It is the toolkit's
// default critical section, which is recursive: a thread that holds it (an
// attach holds it for the whole database load) may take it again, as
// GetExtSysInfo does.
extern wxCriticalSection g_cs;
