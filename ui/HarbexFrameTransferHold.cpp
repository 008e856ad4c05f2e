// The main window while a transfer's progress dialog is up. The dialog is
// application-modal: it disables every other window, this one included. A
// disabled frame drops its close box and the window manager's close, and
// its menu (with Quit) cannot be opened, so no close request would reach
// the close sequence that cancels the transfer. The frame itself therefore
// stays enabled; its contents and every menu command but Quit are disabled
// instead, until the dialog goes.
#include <wx/menu.h>

#include "HarbexFrame.h"
#include "MyProgressDialog.h"

namespace {

// The commands that must wait for the transfer: all of the menu but Quit.
const int kHeldCommands[] = {wxID_ABOUT, wxID_PREFERENCES, 1000, 1001};

}  // namespace

void HarbexFrame::HoldDuringTransfer(CMyProgressDialog* dialog) {
    m_panelTop->Disable();
    m_splitter2->Disable();
    if (wxMenuBar* bar = GetMenuBar())
        for (int id : kHeldCommands)
            if (bar->FindItem(id))
                bar->Enable(id, false);
    Enable();
    dialog->Bind(wxEVT_DESTROY, [this, dialog](wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() != dialog || IsBeingDeleted())
            return;
        m_panelTop->Enable();
        m_splitter2->Enable();
        if (wxMenuBar* bar = GetMenuBar())
            for (int id : kHeldCommands)
                if (bar->FindItem(id))
                    bar->Enable(id, true);
    });
}
