// Images saved through the safe writer: the saver writes into the exclusive
// temporary file's descriptor, never to a path of its own opening.
#include "PixbufFile.h"

#include "SafeWriter.h"

#include <cerrno>

namespace {

gboolean WriteChunk(const gchar* data, gsize size, GError** error, gpointer writer) {
    if (static_cast<harbex::io::SafeWriter*>(writer)->Write(data, size))
        return TRUE;
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "Could not write to file.");
    return FALSE;
}

// The reason a file could not be made or put in place, as a saver's error.
void SetFileError(GError** error, const std::string& target, int saved) {
    if (error)
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "Failed to write \"%s\": %s",
                    target.c_str(), g_strerror(saved));
}

}  // namespace

bool SavePixbufToFile(GdkPixbuf* pixbuf, const std::string& target, GError** error,
                      PixbufFailure* where) {
    PixbufFailure unused;
    if (!where)
        where = &unused;
    *where = PixbufFailure::None;
    harbex::io::SafeWriter out;
    if (!pixbuf)
        return false;
    if (!out.Open(target)) {
        SetFileError(error, target, errno);
        *where = PixbufFailure::Open;
        return false;
    }
    GError* failure = nullptr;
    bool saved = gdk_pixbuf_save_to_callback(pixbuf, WriteChunk, &out, "jpeg", &failure, "quality",
                                             "95", nullptr) != FALSE;
    if (!saved) {
        g_clear_error(&failure);
        // A fresh file for the second format: nothing of the first stays.
        out.Abandon();
        if (!out.Open(target)) {
            SetFileError(error, target, errno);
            *where = PixbufFailure::Open;
            return false;
        }
        saved = gdk_pixbuf_save_to_callback(pixbuf, WriteChunk, &out, "png", &failure, nullptr) !=
                FALSE;
    }
    if (!saved) {
        *where = PixbufFailure::Save;
        if (error)
            *error = failure;
        else
            g_clear_error(&failure);
        return false;
    }
    if (!out.Commit()) {
        SetFileError(error, target, errno);
        *where = PixbufFailure::Commit;
        return false;
    }
    return true;
}
