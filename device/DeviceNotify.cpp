// Routes the device link's message boxes to the application's posting call.
#include "DeviceNotify.h"

#include <wx/defs.h>

#include <atomic>
#include <cstdio>

namespace {

int LogNotify(const wxString& text, const wxString& caption, long style) {
    fprintf(stderr, "%s: %s\n", static_cast<const char*>(caption.utf8_str()),
            static_cast<const char*>(text.utf8_str()));
    // Nobody can answer a box on standard error, so a question gets wxNO and a notice gets wxOK.
    return (style & wxYES_NO) ? wxNO : wxOK;
}

// Never null: SetDeviceNotifyHook swaps null for LogNotify, so DeviceNotifyMessage calls it
// unchecked.
std::atomic<DeviceNotifyHook> g_notifyHook{&LogNotify};

}  // namespace

DeviceNotifyHook SetDeviceNotifyHook(DeviceNotifyHook hook) {
    return g_notifyHook.exchange(hook ? hook : &LogNotify);
}

int DeviceNotifyMessage(const wxString& text, const wxString& caption, long style) {
    return g_notifyHook.load()(text, caption, style);
}
