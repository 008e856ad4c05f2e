// The main window while a box of a posted request is open: the box's own
// window group, the close requests that come meanwhile, and the boxes and
// the progress dialog's end that wait for the box stack to empty. GTK gives
// a modal box's grab to every window of its window group and drops a close
// request to any other window of the group; wxGTK drops a window's close
// request while any modal box is open or the window is disabled. Both would
// lose a close asked while a box waits for its answer.
#include <wx/app.h>

#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "MyProgressDialog.h"
#include "ThreadCategoryEvent.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#ifdef __WXGTK__
namespace {

gboolean TakeCloseAtPrompt(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* frame = static_cast<HarbexFrame*>(data);
    if (count < 1 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    if (frame->PromptDepth() > 0)
        frame->TakeCloseAtBox(g_value_get_object(&values[0]));
    return TRUE;  // stays installed
}

// A box's native window is made inside its ShowModal, and its modal grab
// is taken when it is shown, after it is realized: the box joins the group
// made for it here, before the grab.
gboolean GroupRealizedBox(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* frame = static_cast<HarbexFrame*>(data);
    if (count < 1 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_WINDOW(object) || gtk_window_get_window_type(GTK_WINDOW(object)) != GTK_WINDOW_TOPLEVEL ||
        object == static_cast<gpointer>(frame->GetHandle()))
        return TRUE;
    if (void* group = frame->TakeBoxGroup())
        gtk_window_group_add_window(static_cast<GtkWindowGroup*>(group), GTK_WINDOW(object));
    return TRUE;
}

}  // namespace
#endif

void HarbexFrame::WatchClosesAtPrompts() {
#ifdef __WXGTK__
    m_nCloseHook = g_signal_add_emission_hook(g_signal_lookup("delete-event", GTK_TYPE_WIDGET), 0,
                                              TakeCloseAtPrompt, this, nullptr);
    m_nRealizeHook = g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0,
                                                GroupRealizedBox, this, nullptr);
#endif
    box_stack::SetCleared([this] { QueueEvent(new MainLoopCall(this, [this] { BoxesCleared(); })); });
}

void HarbexFrame::UnwatchClosesAtPrompts() {
    box_stack::SetCleared({});
#ifdef __WXGTK__
    if (m_nCloseHook)
        g_signal_remove_emission_hook(g_signal_lookup("delete-event", GTK_TYPE_WIDGET), m_nCloseHook);
    m_nCloseHook = 0;
    if (m_nRealizeHook)
        g_signal_remove_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), m_nRealizeHook);
    m_nRealizeHook = 0;
#endif
}

void HarbexFrame::TakeCloseAtBox(void* window) {
    if (window == static_cast<void*>(GetHandle())) {
        AskClose(false);  // only records it while a box is open
        return;
    }
    // The progress dialog's close is the run's cancel, as without a box.
    if (m_pProgressDlg && window == static_cast<void*>(m_pProgressDlg->GetHandle())) {
        TransferSession& session = wxGetApp().Session();
        if (session.m_bTransferring)
            session.SetCancel();
    }
}

void* HarbexFrame::TakeBoxGroup() {
    void* group = m_pPendingGroup;
    m_pPendingGroup = nullptr;
    return group;
}

bool HarbexFrame::HoldBox(wxEvent& event) {
    if (PromptDepth() == 0)
        return false;
    m_heldBoxes.emplace_back(event.Clone());
    return true;
}

void HarbexFrame::BoxesCleared() {
    if (PromptDepth() > 0)
        return;  // another box stands already: its end comes here again
    if (m_bProgressDoneHeld) {
        m_bProgressDoneHeld = false;
        if (m_pProgressDlg)
            m_pProgressDlg->SafeDestroy();
        m_pProgressDlg = nullptr;
        wxWakeUpIdle();
    }
    // In the order they came; the first one shown holds the others again.
    std::vector<std::unique_ptr<wxEvent>> held;
    held.swap(m_heldBoxes);
    for (std::unique_ptr<wxEvent>& event : held)
        QueueEvent(event.release());
    PromptEnded();
}

HarbexFrame::PromptScope::PromptScope(HarbexFrame& frame) : m_frame(frame) {
#ifdef __WXGTK__
    GtkWindowGroup* group = gtk_window_group_new();
    m_group = group;
    m_frame.m_pPendingGroup = group;
#endif
}

void HarbexFrame::PromptScope::Take(wxWindow* box) {
#ifdef __WXGTK__
    if (m_frame.m_pPendingGroup == m_group)
        m_frame.m_pPendingGroup = nullptr;
    if (box && box->GetHandle() && GTK_IS_WINDOW(box->GetHandle()))
        gtk_window_group_add_window(static_cast<GtkWindowGroup*>(m_group), GTK_WINDOW(box->GetHandle()));
#else
    (void)box;
#endif
}

HarbexFrame::PromptScope::~PromptScope() {
#ifdef __WXGTK__
    if (m_frame.m_pPendingGroup == m_group)
        m_frame.m_pPendingGroup = nullptr;
    // The box has gone, and with it its place in the group.
    g_object_unref(static_cast<GtkWindowGroup*>(m_group));
#endif
}
