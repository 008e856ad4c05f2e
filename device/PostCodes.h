// Codes carried by the posted events of the application object.
#pragma once

// Device-list codes of HarbexApp::OnIPC.
enum {
    IPC_DEVICE_ADDED = 257,
    IPC_DEVICE_REMOVED = 259,
    IPC_REFRESH = 304
};

// Wait-box codes of HarbexApp::OnWaiting.
enum {
    WAIT_SHOW = 0,
    WAIT_UPDATE = 1,
    WAIT_HIDE = 2
};

// Special values of HarbexApp::NotifyUpdate1.
enum {
    PROGRESS_SYNC = -2,
    PROGRESS_DONE = -1
};

// Answer of the replace prompt.
enum REPLACE_TYPE {
    REPLACE_OVERWRITE = 0,
    REPLACE_RENAME = 1,
    REPLACE_SKIP = 2,
    REPLACE_AUTO = 3
};
