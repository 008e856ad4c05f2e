// The names a run made in the folders it made itself. Such a folder was
// empty when it was made, so on a file system that tells names apart byte
// for byte a name in it is there only if the run made it: the run's
// existence tests there need no lookup on the disk, which costs a copy of
// many small files more than the copy of each.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace harbex::io {

// The folder a tree of folders the run made stands in (the parent of its
// first folder), as it was when that folder was made.
struct TreeBase {
    std::string folder;
    dev_t device = 0;
    ino_t inode = 0;
};

class MadeNames {
public:
    // A folder the run has just made (its mkdir succeeded): its names are
    // known from now on, where its file system compares them byte for byte
    // (ExactNames). The folder is also a name made in its parent.
    void NoteFolder(const std::string& folder);
    // A name the run made or is about to make (a file held or named, a
    // folder made). A name that cannot be told apart from its other
    // spellings (a relative one, one through "..") ends every shortcut.
    void Note(const std::string& path);
    // True when path is in a known folder and the run never made that name,
    // so nothing has it; false tells nothing (the disk is asked then). A
    // name made and gone since (a failed or dropped file) is asked about.
    bool Unmade(const std::string& path) const;
    // The base of the tree a known folder is in; none for any other folder.
    const TreeBase* Base(const std::string& folder) const;

private:
    static constexpr size_t kNoBase = size_t(-1);
    // Each known folder, with its tree's base in m_bases (or kNoBase).
    std::unordered_map<std::string, size_t> m_folders;
    std::vector<TreeBase> m_bases;
    // Hashes of the names made: two names of one hash only ask the disk.
    std::unordered_set<std::uint64_t> m_names;
    bool m_off = false;
};

// Whether the file system of the open folder fd compares names byte for
// byte: ext4, btrfs or tmpfs, the folder not case-folded.
bool ExactNames(int fd);

}  // namespace harbex::io
