// The program's one temporary-then-rename writer: a file is written into a
// temporary file in the destination's own folder, renamed over the
// destination only once complete.
// A failed or abandoned write removes the temporary file and leaves an older
// destination exactly as it was.
#pragma once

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

// Writes a whole buffer through a SafeWriter.
bool SafeWriteFile(const std::string& target, const void* data, size_t size);

}  // namespace harbex::platform
