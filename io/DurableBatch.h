// The group of finished files of one transfer run that wait for their names
// (the durable rule: SafeWriter.h). Held files are flushed together, one
// flush of each file system they are on, then named in the order they were
// held, then their folders' entries are flushed: again one flush of each
// file system, or each folder once where a whole file system cannot be
// flushed at once. A settle may run aside, on a thread of its own, while
// the commits that follow fill the batch again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "MadeNames.h"
#include "SafeWriter.h"
#include "SpareFiles.h"

namespace harbex::io {

class DurableBatch {
public:
    // A batch is due when it holds this many files or bytes, or its oldest
    // file has waited this long, or its unnamed files hold the whole budget
    // of descriptors.
    struct Limits {
        size_t files = 2048;
        std::uint64_t bytes = std::uint64_t(512) << 20;
        std::chrono::milliseconds age{3000};
        // The unnamed files this batch may hold before it is due; 0: the
        // whole budget (a batch that settles aside takes half, so that the
        // one settling and the next stay within it together).
        size_t descriptors = 0;
    };
    struct Failure {
        std::string target;
        int error;
    };

    DurableBatch() = default;
    explicit DurableBatch(const Limits& limits) : m_limits(limits) {}
    ~DurableBatch();  // settles what is still held, and waits for a settle aside
    DurableBatch(const DurableBatch&) = delete;
    DurableBatch& operator=(const DurableBatch&) = delete;

    // While a Scope lives, the batch takes the commits of the thread that
    // made it.
    class Scope {
    public:
        explicit Scope(DurableBatch& batch);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DurableBatch* m_previous;
    };
    static DurableBatch* Current();
    // While an Outside lives, the thread's commits join no batch: for work
    // files read back by name at once.
    class Outside {
    public:
        Outside();
        ~Outside();
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        DurableBatch* m_previous;
    };

    // Takes a finished file (a named temporary, closed, or an unnamed file
    // with its descriptor); the writeback of a large one starts at once. A
    // target held already loses the older file (it would be replaced anyway).
    void Hold(FinishedFile&& file);
    // Whether a new file may wait unnamed, its descriptor held: the
    // descriptors every batch of the process holds stay within
    // DescriptorBudget().
    bool TakesDescriptor() const;
    // Far below the process's limit on open files, and low enough that
    // every descriptor number stays below the 1024 that select() takes (the
    // device libraries watch their sockets with it); 0 where the limit is
    // too low to spare any.
    static size_t DescriptorBudget();
    // Held, or settling aside and not named yet.
    bool Holds(const std::string& target) const;
    // The held file's device and inode (which its name keeps); false when
    // target is not held (a file settling aside counts as not held).
    bool HeldIdentity(const std::string& target, dev_t& dev, ino_t& ino) const;
    // A new read-only descriptor of the held file, -1 when not held; a
    // target settling aside is waited for, and is then its own file.
    int OpenHeld(const std::string& target);
    // Discards a held file: it never gets its name. False when not held
    // (a target settling aside is waited for: it has its name then).
    bool Drop(const std::string& target);
    // A folder made during the run: its parent's entries are flushed with
    // the batch, and the names in it are the run's own (MadeNames).
    void NoteFolder(const std::string& folder);
    // The run's names in the folders it made: a name made outside the
    // batch, and whether a name is surely nobody's. Held files are noted by
    // Hold.
    void NoteMade(const std::string& path) { m_made.Note(path); }
    bool Unmade(const std::string& path) const { return m_made.Unmade(path); }
    // An unnamed file made ahead for a new file in folder, when the run
    // made that folder (SpareFiles); -1 when none is ready.
    int TakeSpare(const std::string& folder);
    bool Due() const;
    // Nothing held, settling aside, or failed aside and not given yet.
    bool Empty() const { return m_files.empty() && m_folders.empty() && !m_aside && m_asideFailures.empty(); }

    // Flushes, names and flushes the folders of everything held. A file
    // whose bytes could not be flushed or whose name could not be made is
    // removed and reported; a folder that could not be flushed reports every
    // file named in it (those stay: they are whole). A settle aside is
    // waited for first, and its failures come first.
    std::vector<Failure> Settle();
    // Starts the settle of everything held on a thread of its own and
    // returns; the batch takes new files meanwhile. A settle aside still
    // running is waited for first; its failures wait for FinishAside.
    void SettleAside();
    // Waits for the settle aside, if one runs, and gives the failures of
    // every settle aside not given yet.
    std::vector<Failure> FinishAside();

private:
    Limits m_limits;
    std::vector<FinishedFile> m_files;
    std::unordered_map<std::string, size_t> m_index;  // target -> slot in m_files
    std::set<std::string> m_folders;
    std::uint64_t m_bytes = 0;
    size_t m_descriptors = 0;  // of the unnamed files held
    std::chrono::steady_clock::time_point m_oldest;
    MadeNames m_made;  // the whole run's, never handed to a settle aside
    std::unique_ptr<SpareFiles> m_spares;  // made at the first ask, the run's too
    // The settle aside: its files, their targets, its thread and what it
    // found (written by the thread until it is joined).
    std::unique_ptr<DurableBatch> m_aside;
    std::unordered_set<std::string> m_asideTargets;
    std::thread m_asideThread;
    std::vector<Failure> m_asideFound;
    std::vector<Failure> m_asideFailures;
    void WaitAside();
    size_t DescriptorShare() const;
};

// Notes a folder just made with the calling thread's batch, if any.
void NoteMadeFolder(const std::string& folder);
// mkdir (mode 0777 less the umask) of one folder, a new one noted so.
void MakeNotedFolder(const std::string& folder);
// Notes a name just made outside the thread's batch (a folder, a file named
// at once) with that batch, if any.
void NoteMadeName(const std::string& path);

// A new read-only descriptor of the file the thread's batch holds for
// target; -1 when none is held (target itself is then the file).
int OpenPendingFile(const std::string& target);
// A name that exists or is held by the thread's batch.
bool NameTaken(const std::string& target);

}  // namespace harbex::io
