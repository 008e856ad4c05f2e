// Registration of the program's callbacks with the database library, and
// its whole-file reader: the reads run on aside threads, so a volume that
// stops answering fails the read after the device deadline, and a close
// gives it up.
#include "DatabaseCallbacks.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include <glib.h>

#include "AsideRead.h"
#include "CiPodsMac.h"
#include "itdb_device.h"
#include "itdb_file.h"

namespace {

// Gives the database library two file readers that share one way of giving up. Each read takes its
// own copy of the stop function and hands it to an AsideFile, which does the blocking work. When a
// read ends without an answer, t_silent is set for that thread, and both readers then fail before
// opening anything until BeginDatabaseReads clears the flag.
std::mutex g_stopLock;
std::function<bool()> g_stop;

// Returns a copy, so stop runs without g_stopLock held and a read in progress keeps a valid
// function when RemoveDatabaseCallbacks clears the global.
std::function<bool()> ReadStop() {
    std::lock_guard<std::mutex> lock(g_stopLock);
    return g_stop;
}

// format needs exactly two %s, filled with the display name and then the errno text. The name is
// converted first because a raw path need not be valid UTF-8.
void SetFileError(GError** error, int err, const char* format, const gchar* path) {
    gchar* name = g_filename_display_name(path);
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(err), format, name, g_strerror(err));
    g_free(name);
}

void SetSilentError(GError** error, const gchar* path) {
    gchar* name = g_filename_display_name(path);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_IO, "%s\n%s", harbex::io::kNoAnswerText, name);
    g_free(name);
}

// Set on the thread whose read met the deadline or the stop: its later
// reads fail at once, so that one silent volume costs an attach one
// deadline, not one per file.
thread_local bool t_silent = false;

// A read that met the deadline or the stop.
bool Unanswered(harbex::io::AsideEnd end, GError** error, const gchar* path) {
    using harbex::io::AsideEnd;
    if (end != AsideEnd::NoAnswer && end != AsideEnd::Stopped)
        return false;
    t_silent = true;
    SetSilentError(error, path);
    return true;
}

// Answers like read(2): the bytes placed in buffer, fewer than size when the file ends early, or
// -1 with errno set. A deadline or stop gives ETIMEDOUT; a failure without its own error number
// gives EIO.
gssize ReadHead(const gchar* path, gpointer buffer, gsize size) {
    using harbex::io::AsideEnd;
    if (t_silent) {
        errno = ETIMEDOUT;
        return -1;
    }
    harbex::io::AsideFile file(ReadStop());
    const AsideEnd opened = file.Open(std::string(), path, nullptr);
    if (opened != AsideEnd::Done) {
        t_silent = opened == AsideEnd::NoAnswer || opened == AsideEnd::Stopped;
        errno = t_silent ? ETIMEDOUT : (file.OpenError() ? file.OpenError() : EIO);
        return -1;
    }
    gsize got = 0;
    while (got < size) {
        long long n = 0;
        const AsideEnd end = file.Read(static_cast<char*>(buffer) + got, size - got, &n);
        if (end != AsideEnd::Done || n < 0) {
            t_silent = end == AsideEnd::NoAnswer || end == AsideEnd::Stopped;
            errno = t_silent ? ETIMEDOUT : (n < 0 ? int(-n) : EIO);
            return -1;
        }
        if (n == 0)
            break;
        got += gsize(n);
    }
    return gssize(got);
}

gboolean ReadWholeFile(const gchar* path, gsize maxSize, gchar** data, gsize* length, GError** error) {
    using harbex::io::AsideEnd;
    if (t_silent) {
        SetSilentError(error, path);
        return FALSE;
    }
    harbex::io::AsideFile file(ReadStop());
    struct stat st {};
    const AsideEnd opened = file.Open(std::string(), path, &st);
    if (Unanswered(opened, error, path))
        return FALSE;
    if (opened != AsideEnd::Done) {
        const int err = file.OpenError();
        if (err == EISDIR || err == EINVAL) {
            gchar* name = g_filename_display_name(path);
            g_set_error(error, G_FILE_ERROR, err == EISDIR ? G_FILE_ERROR_ISDIR : G_FILE_ERROR_INVAL,
                        "'%s' is not a regular file.", name);
            g_free(name);
        } else {
            SetFileError(error, err ? err : EIO, "Failed to open file '%s': %s", path);
        }
        return FALSE;
    }
    // A maxSize of 0 means no limit. Refusing sizes from G_MAXSIZE up keeps size + 1 below from
    // wrapping to 0.
    if (st.st_size < 0 || guint64(st.st_size) >= G_MAXSIZE || (maxSize && guint64(st.st_size) > maxSize)) {
        SetFileError(error, EFBIG, "Failed to read from file '%s': %s", path);
        return FALSE;
    }
    const gsize size = gsize(st.st_size);
    // The extra byte holds the final zero, so an empty file also yields a buffer: size 0 allocates
    // 1 byte, skips the loop and returns an empty string with length 0.
    auto* buffer = static_cast<gchar*>(g_try_malloc(size + 1));
    if (!buffer) {
        SetFileError(error, ENOMEM, "Failed to read from file '%s': %s", path);
        return FALSE;
    }
    gsize got = 0;
    while (got < size) {
        long long n = 0;
        const AsideEnd end = file.Read(buffer + got, size - got, &n);
        if (Unanswered(end, error, path) || end != AsideEnd::Done || n < 0) {
            // Unanswered may have filled the error already, and GLib forbids setting a second
            // error over the first.
            if (!(error && *error))
                SetFileError(error, n < 0 ? int(-n) : EIO, "Failed to read from file '%s': %s", path);
            g_free(buffer);
            return FALSE;
        }
        if (n == 0)
            break;  // the file shrank meanwhile: take what is there
        got += gsize(n);
    }
    buffer[got] = '\0';
    *data = buffer;
    *length = got;
    return TRUE;
}

}  // namespace

void InstallDatabaseCallbacks(std::function<bool()> stop) {
    {
        std::lock_guard<std::mutex> lock(g_stopLock);
        g_stop = std::move(stop);
    }
    itdb_set_ext_sysinfo_func(&GetExtSysInfo);
    itdb_set_file_reader(&ReadWholeFile);
    itdb_set_head_reader(&ReadHead);
}

// The flag is thread-local, so this must run on the thread that will do the reads.
void BeginDatabaseReads() {
    t_silent = false;
}

void RemoveDatabaseCallbacks() {
    // The library's pointers go before stop does, so a read that starts through them still finds
    // its stop.
    itdb_set_ext_sysinfo_func(nullptr);
    itdb_set_file_reader(nullptr);
    itdb_set_head_reader(nullptr);
    std::lock_guard<std::mutex> lock(g_stopLock);
    g_stop = nullptr;
}
