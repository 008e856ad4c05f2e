// Registration of the application's cancel flag and message posting for the
// device link.
#include "DeviceAppHooks.h"

#include <wx/defs.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool (*)()> g_cancelled{nullptr};
std::atomic<int (*)(const wxString&, const wxString&, long)> g_notify{nullptr};

}  // namespace

void SetDeviceAppHooks(const DeviceAppHooks& hooks) {
    g_cancelled.store(hooks.cancelled);
    g_notify.store(hooks.notifyMessage);
}

bool DeviceCancelled() {
    auto fn = g_cancelled.load();
    return fn ? fn() : false;
}

int DeviceNotifyMessage(const wxString& text, const wxString& caption, long style) {
    auto fn = g_notify.load();
    if (fn)
        return fn(text, caption, style);
    fprintf(stderr, "%s: %s\n", static_cast<const char*>(caption.utf8_str()),
            static_cast<const char*>(text.utf8_str()));
    return wxOK;
}
