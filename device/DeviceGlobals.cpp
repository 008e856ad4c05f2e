// Definitions of the device globals.
#include "DeviceGlobals.h"

std::atomic<bool> g_bDetectionEnding{false};
