// Where the settings file lives: the user's configuration folder of the
// XDG layout ($XDG_CONFIG_HOME, by default ~/.config), where the toolkit
// puts a relative local file once that layout is chosen. Earlier versions
// kept the file in the home folder under the same name.
#pragma once

#include <wx/string.h>

namespace harbex::ui {

// Chooses the toolkit's XDG layout, makes the configuration folder when it
// is missing (mode 0700, as the XDG rules ask) and, once, moves a settings
// file left in the home folder into it when it holds none of that name yet,
// so that no user's settings are lost. Returns the file's path. Before the
// settings store is made.
wxString PrepareSettingsFile(const wxString& name);

}  // namespace harbex::ui
