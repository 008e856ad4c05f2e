// Where the settings file lives: the user's configuration folder of the
// XDG layout ($XDG_CONFIG_HOME, by default ~/.config), where the toolkit
// puts a relative local file once that layout is chosen. Earlier versions
// kept the file in the home folder under the same name.
#pragma once

#include <wx/string.h>

class wxFileConfig;

namespace harbex::ui {

// Chooses the toolkit's XDG layout, makes the configuration folder when it
// is missing (mode 0700, as the XDG rules ask) and, once, moves a settings
// file left in the home folder into it when it holds none of that name yet,
// so that no user's settings are lost. Returns the file's path. Before the
// settings store is made.
wxString PrepareSettingsFile(const wxString& name);

// The settings store of the local file `localFile` (a relative name lands in
// the configuration folder once PrepareSettingsFile has chosen its layout),
// saved only by SaveSettingsFile. Values are kept as they were written: a
// folder named "$HOME/x" stays that text (the toolkit would otherwise put
// the variable's value in its place when it reads the value back).
wxFileConfig* NewSettingsStore(const wxString& localFile);

// Writes the whole store to path through the program's writer (flushed
// before it is named, the old file's mode kept), in place of the toolkit's
// own save, which names the file unflushed. False when it cannot be
// written; the old file then stays.
bool SaveSettingsFile(wxFileConfig& config, const wxString& path);

}  // namespace harbex::ui
