// The program's one temporary-then-rename writer: a file is written into a
// temporary file in the destination's own folder, renamed over the
// destination only once complete.
// A failed or abandoned write removes the temporary file and leaves an older
// destination exactly as it was.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace harbex::platform {

// Prefix of every temporary name, so a leftover is easy to recognise.
extern const char kSafeTempPrefix[];

class SafeWriter {
public:
    SafeWriter() = default;
    ~SafeWriter();  // abandons an uncommitted write
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;

    // Creates the temporary file beside target, exclusively and through no
    // link (CreateUniqueTemp: mode 0600 until Commit). False with errno set
    // when the folder does not take it.
    bool Open(const std::string& target);
    // Open, and when that fails, again once every missing folder above
    // target (cut at '/' or '\') has been made.
    bool OpenMakingFolders(const std::string& target);
    // Writes every byte; false on a short or failed write.
    bool Write(const void* data, size_t size);
    // Closes the descriptor (Commit does this itself).
    bool CloseForPath();
    // Closes and renames into place; false (temporary removed, target
    // untouched) when closing or renaming fails.
    bool Commit();
    void Abandon();
    // The bits the finished file gets in place of a new file's usual ones
    // (a rewritten file keeping the old one's mode).
    void SetFinalMode(mode_t mode) { m_mode = mode; m_keepMode = true; }

    int fd() const { return m_fd; }
    const std::string& TempPath() const { return m_temp; }
    bool IsOpen() const { return !m_temp.empty(); }

private:
    int m_fd = -1;
    std::string m_temp;
    std::string m_target;
    mode_t m_mode = 0;
    bool m_keepMode = false;
};

// A writer whose file has no name at all until it is complete: made
// unnamed in the target's folder (O_TMPFILE) and linked under the target's
// name by Commit, so a partial file never appears under any name. An
// existing target is replaced as SafeWriter replaces it, through a
// temporary name and a rename, the file finished before it gets that name.
// Where the folder's file system makes no unnamed files, it is a
// SafeWriter. The finished file has a new file's usual mode.
class UnnamedWriter {
public:
    UnnamedWriter() = default;
    ~UnnamedWriter();  // abandons an uncommitted write
    UnnamedWriter(const UnnamedWriter&) = delete;
    UnnamedWriter& operator=(const UnnamedWriter&) = delete;

    // False with errno set when the folder takes neither kind of file.
    bool Open(const std::string& target);
    // Open, and when that fails, again once every missing folder above
    // target has been made.
    bool OpenMakingFolders(const std::string& target);
    int fd() const { return m_fd >= 0 ? m_fd : m_named.fd(); }
    // Puts the file in place; false (nothing left, target untouched) when
    // that fails. written, when given, gets the file's device and inode.
    bool Commit(struct stat* written = nullptr);
    void Abandon();

private:
    // Gives the complete unnamed file (self, its /proc entry) a temporary
    // name beside the target, for the rename over an existing one.
    bool LinkUnderTemporaryName(const char* self, std::string& temp);

    int m_fd = -1;  // the unnamed file
    std::string m_target;
    SafeWriter m_named;
};

// Tests run the named writer in the unnamed one's place (false).
void UseUnnamedFiles(bool use);

// Writes a whole buffer through a SafeWriter.
bool SafeWriteFile(const std::string& target, const void* data, size_t size);

}  // namespace harbex::platform
