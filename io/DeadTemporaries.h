// Removal of the temporaries a killed process of this program left beside
// its targets (".hbx-part-<pid>-<hex>", ".itdb-part-<pid>-<hex>"): only
// those whose process no longer runs; a live one's are never touched.
#pragma once

#include <string>

namespace harbex::io {

// Removes the dead temporaries of folder (with or without its trailing
// "/"); returns how many went.
int RemoveDeadTemporaries(const std::string& folder);
// The same, once per folder until ForgetSweptFolders (a new run).
void RemoveDeadTemporariesOnce(const std::string& folder);
void ForgetSweptFolders();
// A folder this process has just made holds none: it counts as swept.
void NoteSweptFolder(const std::string& folder);

}  // namespace harbex::io
