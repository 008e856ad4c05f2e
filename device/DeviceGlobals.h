// Globals shared by the device-detection code and the device libraries.
#pragma once

#include <wx/thread.h>

#include <atomic>

// The lock of the device list (library/DeviceList.h, which says who may
// wait for it) and of the disk-mode registry. Recursive: an attach holds it
// for the whole database load, during which GetExtSysInfo takes it again.
extern wxCriticalSection g_cs;

// Set while the device detection shuts down: a listing or a mirror copy of
// a device that is still being attached stops at its next entry or chunk,
// so the shutdown waits neither for a device folder of any width nor for a
// device file of any size.
extern std::atomic<bool> g_bDetectionEnding;

// Most entries one device listing takes (a hostile device may offer any
// number); a listing cut there says so once.
constexpr long kMaxListingEntries = 100000;
