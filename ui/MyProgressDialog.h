// The transfer's progress dialog: the toolkit's generic progress dialog with
// a second text and gauge (the whole transfer) above its own (the current
// file).
#pragma once

#include <wx/gauge.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>

class CMyProgressDialog : public wxGenericProgressDialog {
public:
    CMyProgressDialog(const wxString& title, const wxString& message, int maximum,
                      wxWindow* parent, int style);
    ~CMyProgressDialog() override;

    void InitMaximum2(const wxString& message2, int maximum2);
    bool Update(int value, const wxString& newmsg = wxEmptyString, bool* skip = nullptr) override;
    virtual void Update2(int value, const wxString& message2);
    void UpdateMessage2(const wxString& message2);
    // Destroy, deferred while an Update or Update2 is on the stack.
    void SafeDestroy();

    wxGauge* m_pGauge2 = nullptr;
    wxStaticText* m_pMessage2 = nullptr;
    int m_nMaximum2 = 0;
    int m_nStyle = 0;

private:
    // Runs only user-interface and input events: never the program's own
    // queued requests (they are of the thread category).
    void YieldForInput();
    void LeaveUpdate();

    int m_nUpdateDepth = 0;
    bool m_bDestroyPending = false;
};
