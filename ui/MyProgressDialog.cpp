// The two-line progress dialog of a transfer.
#include "MyProgressDialog.h"

#include <wx/evtloop.h>
#include <wx/sizer.h>

CMyProgressDialog::CMyProgressDialog(const wxString& title, const wxString& message,
                                     int maximum, wxWindow* parent, int style)
    : wxGenericProgressDialog(title, message, maximum, parent, style), m_nStyle(style) {}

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
    m_nUpdateDepth++;
    const bool going = m_bDestroyPending ? false
                                         : wxGenericProgressDialog::Update(value, newmsg, skip);
    LeaveUpdate();
    return going;
}

void CMyProgressDialog::Update2(int value, const wxString& message2) {
    if (m_bDestroyPending)
        return;
    m_nUpdateDepth++;
    if (m_pGauge2)
        m_pGauge2->SetValue(value < 0 ? 0 : value > m_nMaximum2 ? m_nMaximum2 : value);
    UpdateMessage2(message2);
    YieldForInput();
    wxWindow::Update();
    LeaveUpdate();
}

void CMyProgressDialog::UpdateMessage2(const wxString& message2) {
    if (!m_pMessage2 || message2.empty() || message2 == m_pMessage2->GetLabel())
        return;
    m_pMessage2->SetLabel(message2);
    YieldForInput();
}

void CMyProgressDialog::SafeDestroy() {
    if (m_nUpdateDepth > 0) {
        m_bDestroyPending = true;
        return;
    }
    Destroy();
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
