// The program's message boxes: the toolkit's native box, titled with its
// caption. The program shows its boxes through ShowMessageBox, never
// through wxMessageBox (the error prompt, with its own buttons and answer
// ids, is a wxMessageDialog of a caption the toolkit titles anyway).
#pragma once

#include <wx/string.h>

class wxWindow;

// Shows a modal message box and returns what wxMessageBox returns (wxOK,
// wxYES, wxNO, wxCANCEL). The box stands on the box stack (BoxStack.h)
// for its whole life. Main thread only.
int ShowMessageBox(const wxString& text, const wxString& caption, long style,
                   wxWindow* parent = nullptr);
