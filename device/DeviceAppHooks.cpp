// The registered application host, and what happens without one.
#include "DeviceAppHooks.h"

#include <wx/defs.h>

#include <atomic>
#include <cstdio>

namespace {

// Routes notices to whichever host is registered, falling back to g_none, whose methods do nothing
// except print messages. Callers therefore never test for a missing host. The pointer is atomic,
// so it can be swapped while other threads post.
DeviceAppHooks g_none;
std::atomic<DeviceAppHooks*> g_host{nullptr};

}  // namespace

void DeviceAppHooks::NotifyUpdate1(int, const wxString&) {}
void DeviceAppHooks::NotifyUpdate(int, const wxString&) {}
void DeviceAppHooks::NotifyReplace(const wxString&) {}
void DeviceAppHooks::NotifyError(const wxString&) {}
void DeviceAppHooks::OnWaiting(int, const wxString&) {}
void DeviceAppHooks::OnIPC(void*, int) {}
// Returns at once: with no window to handle the event, waiting would never end.
void DeviceAppHooks::OnIPCAndWait(void*, int) {}

int DeviceAppHooks::NotifyMessage(const wxString& text, const wxString& caption, long style) {
    fprintf(stderr, "%s: %s\n", static_cast<const char*>(caption.utf8_str()),
            static_cast<const char*>(text.utf8_str()));
    // Nobody can answer a question: the careful answer is No.
    return (style & wxYES_NO) ? wxNO : wxOK;
}

DeviceAppHooks* SetDeviceAppHooks(DeviceAppHooks* hooks) {
    return g_host.exchange(hooks);
}

DeviceAppHooks& DeviceHost() {
    // Loaded once, so the test and the dereference see the same pointer even during a swap.
    DeviceAppHooks* host = g_host.load();
    return host ? *host : g_none;
}

int DeviceNotifyMessage(const wxString& text, const wxString& caption, long style) {
    return DeviceHost().NotifyMessage(text, caption, style);
}
