// The main window's construction and destruction.
#include "HarbexFrame.h"

#include "DeviceDetect.h"
#include "HarbexApp.h"

HarbexFrame::HarbexFrame(wxWindow* parent) : wxFrame(parent, wxID_ANY, "Harbex") {
    BindPostedEvents();
}

HarbexFrame::~HarbexFrame() {
    // No attach or detach may run once the libraries go; the wait still
    // handles the requests they post to this window.
    StopDeviceDetection();
    // First of all: from here on posting calls queue nothing. Events still
    // queued go with the window, which releases their waiters.
    if (wxTheApp && wxGetApp().m_pFrame == this)
        wxGetApp().SetFrame(nullptr);
    UnbindPostedEvents();
}

void HarbexFrame::OnML(wxCommandEvent&) {
    // The device tree handles the device-list codes.
}

void HarbexFrame::EnableTransferButtons(bool) {
    // The transfer buttons come with the window form.
}
