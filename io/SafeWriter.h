// The temporary-then-rename writer of the C++ layers: a file is written
// into a temporary file in the destination's own folder, put in place over
// the destination only once complete. (The database library below every
// C++ layer has its own, keeping the same rules: itdb_safe_write.h.)
// The file is made one of two ways: a named temporary (a private name
// beside the target, mode 0600 until Commit), or an unnamed file (made in
// the target's folder with O_TMPFILE, or made ahead for a folder the run
// made: SpareFiles; linked under the target's name by Commit, so a partial
// file never appears under any name) where the file system makes those,
// the named way where it does not.
// Either way a finished file gets a new file's usual mode or the one given,
// replaces whatever stood at the target, a link too, never writing through
// it, and a failed or abandoned write removes the temporary file and leaves
// an older destination exactly as it was.
//
// The durable rule: no file takes its final name before its bytes are on
// the disk, and no name counts as made before its folder's entries are on
// the disk too. Alone, Commit flushes the file, names it and flushes its
// folder. While a DurableBatch is the calling thread's (a transfer run),
// Commit hands it the finished file instead: an unnamed one with its
// descriptor (within the batch's budget of descriptors), a named one closed
// under its temporary name. The batch flushes a group
// of files with one flush of their file system, then names them, then
// flushes each folder it touched once, so a run pays about one flush per
// group, not one per file; whoever shows that a run is over settles the
// batch first. A folder's dead temporaries (of a process of this program
// that no longer runs) are removed at the first write into it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace harbex::io {

// Prefix of every temporary name, so a leftover is easy to recognise.
extern const char kSafeTempPrefix[];

// A complete file that has no final name yet.
struct FinishedFile {
    int fd = -1;               // an unnamed file lives by it; -1 once closed
    std::string temp;          // the named temporary; empty for an unnamed file
    std::string target;
    bool unnamed = false;
    mode_t mode = 0;
    bool modeSet = false;      // the file has its final bits already
    struct stat st {};
    std::vector<std::string> madeIn;  // folders that got a new sub-folder for it
};

// Flushes the file's bytes with fdatasync (reopening a closed temporary);
// false with errno set.
bool FlushFileBytes(FinishedFile& file);
// Gives a flushed file its name and closes it; false (file discarded,
// target untouched, errno kept) when closing, linking or renaming fails.
bool NameFinishedFile(FinishedFile& file);
// Closes and removes what is left of a file that will get no name.
void DiscardFinishedFile(FinishedFile& file);
// Flushes a folder's entries; false with errno set.
bool FlushFolder(const std::string& folder);

class SafeWriter {
public:
    // How the file is made until it gets the target's name.
    enum class Make { Named, Unnamed };

    SafeWriter() = default;
    ~SafeWriter();  // abandons an uncommitted write
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;

    // Makes the file beside target: named, exclusively and through no link
    // (CreateUniqueTemp); unnamed where asked, the folder's file system
    // takes it and the thread's batch, if any, takes its descriptor; else
    // named. False with errno set when the folder takes neither (a missing
    // folder: ENOENT).
    bool Open(const std::string& target, Make make = Make::Named);
    // Open, and when that fails, again once every missing folder above
    // target (cut at '/' only: a backslash is an ordinary character of a
    // name) has been made.
    bool OpenMakingFolders(const std::string& target, Make make = Make::Named);
    // Writes every byte; false on a short or failed write.
    bool Write(const void* data, size_t size);
    // Closes the descriptor of a named file (Commit does this itself); an
    // unnamed file would go with it, so for one it is false.
    bool CloseForPath();
    // Puts the file in place, or hands it to the thread's batch (see the
    // rule above); false with errno set (nothing left, target untouched)
    // when flushing, closing, linking or renaming fails. written, when
    // given, gets the file's device and inode.
    bool Commit(struct stat* written = nullptr);
    void Abandon();
    // The bits the finished file gets in place of a new file's usual ones
    // (a rewritten file keeping the old one's mode).
    void SetFinalMode(mode_t mode) { m_mode = mode; m_keepMode = true; }
    // Commit puts this writer's files in place at once, flushed, even inside
    // a batch: for a file whose failure must be known at once (the iTunes
    // library).
    void CommitAlone() { m_alone = true; }

    int fd() const { return m_fd; }
    // The named temporary file; empty for an unnamed one.
    const std::string& TempPath() const { return m_temp; }
    bool IsOpen() const { return m_fd >= 0 || !m_temp.empty(); }

private:
    bool OpenNamed(const std::string& target);
    bool OpenUnnamed(const std::string& target);
    void Reset();

    int m_fd = -1;
    std::string m_temp;
    std::string m_target;
    bool m_unnamed = false;
    mode_t m_mode = 0;
    bool m_keepMode = false;
    bool m_alone = false;
    std::vector<std::string> m_madeIn;
};

// Tests make unnamed files named (false).
void UseUnnamedFiles(bool use);

// Writes a whole buffer through a SafeWriter; alone: CommitAlone.
bool SafeWriteFile(const std::string& target, const void* data, size_t size, bool alone = false);

}  // namespace harbex::io
