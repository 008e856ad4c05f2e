// The two-line progress dialog of a transfer.
#include "MyProgressDialog.h"

#include <wx/evtloop.h>
#include <wx/sizer.h>

CMyProgressDialog::CMyProgressDialog(const wxString& title, const wxString& message,
                                     int maximum, wxWindow* parent, int style)
    : wxGenericProgressDialog(title, message, maximum, parent, style),
      m_nStyle(style),
      m_redrawTimer(this) {
    // The toolkit marks its progress dialog as one that may go at any
    // moment, and no dialog takes such a window as its parent. A transfer's
    // prompts must: the dialog stays until the thread that waits for the
    // prompt's answer has ended, and a prompt parented elsewhere may open
    // under it.
    SetExtraStyle(GetExtraStyle() & ~wxWS_EX_TRANSIENT);
    Bind(wxEVT_TIMER, &CMyProgressDialog::OnRedrawTimer, this, m_redrawTimer.GetId());
}

CMyProgressDialog::~CMyProgressDialog() = default;

void CMyProgressDialog::InitMaximum2(const wxString& message2, int maximum2) {
    m_nMaximum2 = maximum2;
    if (maximum2 < 1) {
        m_pGauge2 = nullptr;
        return;
    }
    wxSizer* sizer = GetSizer();
    if (!sizer)
        return;
    if (wxSizerItem* baseGauge = sizer->GetItem(size_t(1)))
        if (wxWindow* window = baseGauge->GetWindow())
            window->Refresh();
    m_pMessage2 = new wxStaticText(this, wxID_ANY, message2, wxDefaultPosition, wxDefaultSize, 0);
    sizer->Insert(0, m_pMessage2, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 16);
    long gaugeStyle = wxGA_HORIZONTAL;
    if (m_nStyle & wxPD_SMOOTH)
        gaugeStyle |= wxGA_SMOOTH;
    m_pGauge2 = new wxGauge(this, wxID_ANY, m_nMaximum2, wxDefaultPosition, wxSize(620, 20),
                            gaugeStyle);
    sizer->Insert(1, m_pGauge2, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 16);
    m_pGauge2->SetValue(0);
    SetSizerAndFit(sizer, true);
    if (wxSizerItem* baseGauge = sizer->GetItem(size_t(3)))
        if (wxWindow* window = baseGauge->GetWindow()) {
            window->SetSize(620, 20);
            // GTK's own gauge is thinner than that: unless the sizer knows
            // the new height the gauge runs under the Cancel row.
            window->SetMinSize(wxSize(620, 20));
            Fit();
        }
}

bool CMyProgressDialog::Update(int value, const wxString& newmsg, bool* skip) {
    if (m_bDestroyPending)
        return false;
    m_line1.waiting = true;
    m_line1.value = value;
    if (!newmsg.empty())
        m_line1.text = newmsg;
    return RedrawSoon(m_bAllDone, skip);
}

void CMyProgressDialog::Update2(int value, const wxString& message2) {
    if (m_bDestroyPending)
        return;
    m_line2.waiting = true;
    m_line2.value = value < 0 ? 0 : value > m_nMaximum2 ? m_nMaximum2 : value;
    if (!message2.empty())
        m_line2.text = message2;
    m_bAllDone = value >= m_nMaximum2;
    RedrawSoon(m_bAllDone, nullptr);
}

bool CMyProgressDialog::RedrawSoon(bool now, bool* skip) {
    const auto since = std::chrono::steady_clock::now() - m_lastRedraw;
    const auto wait = std::chrono::milliseconds(kRedrawMs) - since;
    if (now || wait <= std::chrono::milliseconds(0))
        return Redraw(skip);
    if (!m_redrawTimer.IsRunning())
        m_redrawTimer.StartOnce(int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    return !WasCancelled();
}

bool CMyProgressDialog::Redraw(bool* skip) {
    m_redrawTimer.Stop();
    m_nUpdateDepth++;
    bool going = !WasCancelled();
    if (m_line2.waiting) {
        m_line2.waiting = false;
        if (m_pGauge2)
            m_pGauge2->SetValue(m_line2.value);
        SetMessage2(m_line2.text);
        m_line2.text.clear();
    }
    if (m_line1.waiting) {
        m_line1.waiting = false;
        // The base sets the gauge and the text, lets input run and draws.
        going = wxGenericProgressDialog::Update(m_line1.value, m_line1.text, skip);
        m_line1.text.clear();
    } else {
        YieldForInput();
        wxWindow::Update();
    }
    m_lastRedraw = std::chrono::steady_clock::now();
    LeaveUpdate();
    return going;
}

void CMyProgressDialog::OnRedrawTimer(wxTimerEvent&) {
    if (!m_bDestroyPending && (m_line1.waiting || m_line2.waiting))
        Redraw(nullptr);
}

bool CMyProgressDialog::SetMessage2(const wxString& message2) {
    if (!m_pMessage2 || message2.empty() || message2 == m_pMessage2->GetLabel())
        return false;
    m_pMessage2->SetLabel(message2);
    return true;
}

void CMyProgressDialog::UpdateMessage2(const wxString& message2) {
    if (SetMessage2(message2))
        YieldForInput();
}

void CMyProgressDialog::SafeDestroy() {
    if (m_nUpdateDepth > 0) {
        m_bDestroyPending = true;
        return;
    }
    Destroy();
}

bool CMyProgressDialog::Destroy() {
    m_redrawTimer.Stop();
    return wxGenericProgressDialog::Destroy();
}

void CMyProgressDialog::YieldForInput() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && !loop->IsYielding())
        loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
}

void CMyProgressDialog::LeaveUpdate() {
    if (--m_nUpdateDepth == 0 && m_bDestroyPending) {
        m_bDestroyPending = false;
        Destroy();
    }
}
