// The main window's close requests while a prompt of a posted request is
// open. GTK gives a modal box's grab to every window of its window group
// and drops a close request to any other window of the group; wxGTK drops
// a frame's close request while any modal box is open. Both would lose a
// close asked while a transfer's prompt waits for its answer.
#include "HarbexFrame.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#ifdef __WXGTK__
namespace {

gboolean TakeCloseAtPrompt(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* frame = static_cast<HarbexFrame*>(data);
    if (count < 1 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    if (g_value_get_object(&values[0]) == static_cast<gpointer>(frame->GetHandle()) && frame->PromptDepth() > 0)
        frame->AskClose(false);  // only records it while a prompt is open
    return TRUE;  // stays installed
}

}  // namespace
#endif

void HarbexFrame::WatchClosesAtPrompts() {
#ifdef __WXGTK__
    m_nCloseHook = g_signal_add_emission_hook(g_signal_lookup("delete-event", GTK_TYPE_WIDGET), 0,
                                              TakeCloseAtPrompt, this, nullptr);
#endif
}

void HarbexFrame::UnwatchClosesAtPrompts() {
#ifdef __WXGTK__
    if (m_nCloseHook)
        g_signal_remove_emission_hook(g_signal_lookup("delete-event", GTK_TYPE_WIDGET), m_nCloseHook);
    m_nCloseHook = 0;
#endif
}

HarbexFrame::PromptScope::PromptScope(HarbexFrame& frame, wxWindow* parent) : m_frame(frame) {
    m_frame.m_nPromptDepth++;
#ifdef __WXGTK__
    // A prompt above the window itself keeps the toolkit's grab over it:
    // there the window is the prompt's owner and waits for it, as with
    // every modal box.
    if (!parent || parent == &frame || !parent->GetHandle() || !GTK_IS_WINDOW(parent->GetHandle()))
        return;
    GtkWindow* window = GTK_WINDOW(parent->GetHandle());
    // A window already in a group of its own (a nested prompt) keeps it.
    if (gtk_window_has_group(window))
        return;
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, window);
    m_group = group;
    m_member = g_object_ref(window);
    if (frame.IsThisEnabled()) {
        frame.Disable();
        m_bDisabled = true;
    }
#else
    (void)parent;
#endif
}

HarbexFrame::PromptScope::~PromptScope() {
#ifdef __WXGTK__
    if (m_group) {
        auto* group = static_cast<GtkWindowGroup*>(m_group);
        auto* window = static_cast<GtkWindow*>(m_member);
        if (gtk_window_has_group(window) && gtk_window_get_group(window) == group)
            gtk_window_group_remove_window(group, window);
        g_object_unref(window);
        g_object_unref(group);
    }
    if (m_bDisabled)
        m_frame.Enable();
#endif
    m_frame.m_nPromptDepth--;
}
