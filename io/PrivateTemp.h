// The user's private folder inside the temporary folder: mode 0700, owned
// by the user, not a symbolic link. Temporary files of the program live in
// it rather than in the shared temporary folder.
#pragma once

#include <string>

namespace harbex::io {

// The folder "harbex-<uid>" in $TMPDIR (read at each call; "/tmp" when it
// is unset or empty), made when missing and checked (PrivateFolderIn);
// empty when it cannot be made safe (someone else's folder or a link in its
// place).
std::string PrivateTempFolder();

// Creates a new empty file named prefix + "<pid>-<16 random hex digits>"
// inside the private folder, exclusively (CreateUniqueTemp); its path, or
// empty on failure.
std::string CreatePrivateTempFile(const std::string& prefix);

}  // namespace harbex::io
