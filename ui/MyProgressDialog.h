// The transfer's progress dialog: the toolkit's generic progress dialog with
// a second text and gauge (the whole transfer) above its own (the current
// file).
#pragma once

#include <chrono>

#include <wx/gauge.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>

class CMyProgressDialog : public wxGenericProgressDialog {
public:
    CMyProgressDialog(const wxString& title, const wxString& message, int maximum,
                      wxWindow* parent, int style);
    ~CMyProgressDialog() override;

    void InitMaximum2(const wxString& message2, int maximum2);
    // Both lines take each value and text at once but are drawn at most
    // every kRedrawMs: a transfer of small files sends several a file. What
    // came last is drawn when that time is up. Once the whole transfer's
    // line is at its end, every update is drawn at once, so that the dialog
    // closes on the finished run.
    bool Update(int value, const wxString& newmsg = wxEmptyString, bool* skip = nullptr) override;
    virtual void Update2(int value, const wxString& message2);
    void UpdateMessage2(const wxString& message2);
    // Destroy, deferred while an Update or Update2 is on the stack.
    void SafeDestroy();
    bool Destroy() override;

    static constexpr int kRedrawMs = 50;

    wxGauge* m_pGauge2 = nullptr;
    wxStaticText* m_pMessage2 = nullptr;
    int m_nMaximum2 = 0;
    int m_nStyle = 0;

private:
    // A line's value and text not drawn yet; an empty text leaves the
    // line's text as it is.
    struct Pending {
        bool waiting = false;
        int value = 0;
        wxString text;
    };

    // Draws what the lines are waiting for; the base's result.
    bool Redraw(bool* skip);
    // Draws now when the last redraw is long enough ago, else when it is.
    bool RedrawSoon(bool now, bool* skip);
    void OnRedrawTimer(wxTimerEvent& event);
    bool SetMessage2(const wxString& message2);
    // Runs user-interface and input events (and timers): never the
    // program's own queued requests (they are of the thread category).
    void YieldForInput();
    void LeaveUpdate();

    Pending m_line1, m_line2;
    bool m_bAllDone = false;  // the whole transfer's line was last given its end
    wxTimer m_redrawTimer;
    std::chrono::steady_clock::time_point m_lastRedraw;
    int m_nUpdateDepth = 0;
    bool m_bDestroyPending = false;
};
