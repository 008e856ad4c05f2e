// Hands the device link the application's cancel flag and message posting.
#pragma once

// Call once at start-up, before any device thread starts.
void RegisterDeviceAppHooks();
