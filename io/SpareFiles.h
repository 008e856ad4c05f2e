// Unnamed files made ahead, on a thread of their own, for the folders a run
// made: the copy of a small file then takes one ready instead of waiting
// while its file system makes it. They are made in the base of the tree of
// folders the run made (TreeBase), and serve any folder of that tree: a
// folder takes its group, its inherited permissions and its file system
// from its parent, so a file made in the base gets what one made in the
// folder would, and an unnamed file is linked in under a name in any folder
// of its file system. A spare nobody takes vanishes when it is closed: it
// never had a name.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "MadeNames.h"

namespace harbex::io {

class SpareFiles {
public:
    // held counts the unnamed files' descriptors the process's batches
    // hold: a spare is made only while it stays below budget, and counts
    // there until it is taken.
    SpareFiles(std::atomic<size_t>& held, size_t budget);
    // Closes the spares nobody took and lets the thread go; never waits for
    // it (a destination that stopped answering keeps it in a call).
    ~SpareFiles();
    SpareFiles(const SpareFiles&) = delete;
    SpareFiles& operator=(const SpareFiles&) = delete;

    // An unnamed file made in base with mode (O_WRONLY), its count handed
    // back: the caller's as if it had just made it; -1 when none is ready.
    // The first ask for a base starts making them there; the spares of an
    // earlier base go.
    int Take(const TreeBase& base, mode_t mode);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace harbex::io
