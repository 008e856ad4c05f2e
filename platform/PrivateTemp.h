// The user's private folder inside the temporary folder: mode 0700, owned
// by the user, not a symbolic link. Temporary files of the program live in
// it rather than in the shared temporary folder.
#pragma once

#include <string>

namespace harbex::platform {

// Creates the folder when missing and checks it; empty when it cannot be
// made safe (someone else's folder or a link in its place).
std::string PrivateTempFolder();

// Creates a new empty file named prefix + six random characters inside the
// private folder, exclusively; its path, or empty on failure.
std::string CreatePrivateTempFile(const std::string& prefix);

// Writes a file under a temporary name beside target (created exclusively,
// CreateExclusive) and renames it into place, so no partial target is ever
// left.
bool WriteFileAtomically(const std::string& target, const void* data, size_t size);

// An unpredictable temporary name beside target (same folder), not yet
// created: to be made with CreateExclusive only.
std::string SiblingTempName(const std::string& target);

}  // namespace harbex::platform
