// The device link reaches HarbexApp::Cancelled and HarbexApp::NotifyMessage
// through hooks, so that it builds and is tested without the window.
#include "DeviceHooksRegistration.h"

#include "DeviceAppHooks.h"
#include "HarbexApp.h"

#include <wx/app.h>

namespace {

bool AppCancelled() {
    return wxTheApp && wxGetApp().Cancelled();
}

int AppNotifyMessage(const wxString& text, const wxString& caption, long style) {
    // Without the application nobody can answer: a question gets No.
    if (!wxTheApp)
        return (style & wxYES_NO) == wxYES_NO ? wxNO : wxOK;
    return wxGetApp().NotifyMessage(text, caption, style);
}

}  // namespace

void RegisterDeviceAppHooks() {
    DeviceAppHooks hooks;
    hooks.cancelled = AppCancelled;
    hooks.notifyMessage = AppNotifyMessage;
    SetDeviceAppHooks(hooks);
}
