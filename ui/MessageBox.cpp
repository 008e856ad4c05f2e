// The program's message boxes. wxGTK leaves a native box untitled when its
// caption is the toolkit's default "Message" (GNOME's alerts carry no
// title), so the summaries and notices showed an empty title bar. The box
// is the toolkit's own; its native window gets the caption as it is shown.
#include "MessageBox.h"

#include <wx/msgdlg.h>

#include "BoxStack.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace {

#ifdef __WXGTK__
// The caption of the box being shown; the box's native window is made and
// shown inside ShowModal, before its modal loop, so a box opened from that
// loop sets its own caption after this one has been taken.
wxString g_caption;
bool g_captionPending = false;

gboolean TitleShownBox(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (!g_captionPending || count < 1 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    GObject* shown = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_MESSAGE_DIALOG(shown)) {
        g_captionPending = false;
        gtk_window_set_title(GTK_WINDOW(shown), g_caption.utf8_str());
    }
    return TRUE;  // stays installed
}

class PendingCaption {
public:
    explicit PendingCaption(const wxString& caption) {
        static const gulong hook = [] {
            g_type_class_unref(g_type_class_ref(GTK_TYPE_MESSAGE_DIALOG));
            return g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0,
                                              TitleShownBox, nullptr, nullptr);
        }();
        (void)hook;
        m_outer = g_caption;
        m_outerPending = g_captionPending;
        g_caption = caption;
        g_captionPending = true;
    }
    ~PendingCaption() {
        // A box that a test's dialog hook answered was never shown.
        g_caption = m_outer;
        g_captionPending = m_outerPending;
    }

private:
    wxString m_outer;
    bool m_outerPending = false;
};
#else
class PendingCaption {
public:
    explicit PendingCaption(const wxString&) {}
};
#endif

}  // namespace

int ShowMessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
    // The icon wxMessageBox adds when the style names none.
    if (!(style & wxICON_NONE) && !(style & wxICON_MASK))
        style |= (style & wxYES) ? wxICON_QUESTION : wxICON_INFORMATION;
    box_stack::Standing standing;
    wxMessageDialog box(parent, text, caption, style);
    int answer;
    {
        PendingCaption pending(caption);
        answer = box.ShowModal();
    }
    switch (answer) {
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    case wxID_CANCEL:
        return wxCANCEL;
    case wxID_HELP:
        return wxHELP;
    default:
        return wxOK;
    }
}
