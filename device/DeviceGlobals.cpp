// Definitions of the device globals.
#include "DeviceGlobals.h"

wxCriticalSection g_cs;
std::atomic<bool> g_bDetectionEnding{false};
