/* Reading regular files from a device without blocking. */
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "itdb_errors.h"
#include "itdb_file.h"

int
itdb_file_open_regular (const gchar *path, gboolean follow_links, struct stat *st)
{
    struct stat local;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    int fd;

    g_return_val_if_fail (path, -1);
    if (!st)
        st = &local;
    if (!follow_links)
        flags |= O_NOFOLLOW;
    fd = g_open (path, flags, 0);
    if (fd < 0)
        return -1;
    if (fstat (fd, st) != 0)
    {
        int err = errno;
        close (fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG (st->st_mode))
    {
        close (fd);
        errno = S_ISDIR (st->st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}

static void
set_file_error (GError **error, int err, const gchar *format, const gchar *path)
{
    gchar *name = g_filename_display_name (path);
    g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (err), format, name,
                 g_strerror (err));
    g_free (name);
}

/* Faulting in a database of tens of megabytes page by page costs more than
 * parsing it: where the system offers huge pages, the buffer asks for them. */
static void
advise_huge_pages (gchar *data, gsize length)
{
#ifdef MADV_HUGEPAGE
    const guintptr huge = 2 * 1024 * 1024;
    guintptr first = ((guintptr) data + huge - 1) & ~(huge - 1);
    guintptr last = ((guintptr) data + length) & ~(huge - 1);
    if (last > first)
        madvise ((void *) first, last - first, MADV_HUGEPAGE);
#else
    (void) data;
    (void) length;
#endif
}

static gboolean
read_regular_plain (const gchar *path, gsize max_size,
                    gchar **data, gsize *length, GError **error)
{
    struct stat st;
    gchar *buffer;
    gsize size, got = 0;
    int fd;

    g_return_val_if_fail (path, FALSE);
    g_return_val_if_fail (data, FALSE);
    g_return_val_if_fail (length, FALSE);

    fd = itdb_file_open_regular (path, FALSE, &st);
    if (fd < 0)
    {
        int err = errno;
        if (err == EISDIR || err == EINVAL)
        {
            gchar *name = g_filename_display_name (path);
            g_set_error (error, G_FILE_ERROR, err == EISDIR ? G_FILE_ERROR_ISDIR : G_FILE_ERROR_INVAL,
                         _("'%s' is not a regular file."), name);
            g_free (name);
        }
        else
            set_file_error (error, err, _("Failed to open file '%s': %s"), path);
        return FALSE;
    }
    if (st.st_size < 0 || (guint64) st.st_size >= G_MAXSIZE
        || (max_size && (guint64) st.st_size > max_size))
    {
        close (fd);
        set_file_error (error, EFBIG, _("Failed to read from file '%s': %s"), path);
        return FALSE;
    }
    size = (gsize) st.st_size;
    buffer = g_try_malloc (size + 1);
    if (!buffer)
    {
        close (fd);
        set_file_error (error, ENOMEM, _("Failed to read from file '%s': %s"), path);
        return FALSE;
    }
    advise_huge_pages (buffer, size);
    while (got < size)
    {
        ssize_t n = read (fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            int err = errno;
            close (fd);
            g_free (buffer);
            set_file_error (error, err, _("Failed to read from file '%s': %s"), path);
            return FALSE;
        }
        if (n == 0)
            break;              /* the file shrank meanwhile: take what is there */
        got += (gsize) n;
    }
    close (fd);
    buffer[got] = '\0';
    *data = buffer;
    *length = got;
    return TRUE;
}

gboolean
itdb_file_read_regular (const gchar *path, gsize max_size,
                        gchar **data, gsize *length, GError **error)
{
    ItdbFileReaderFunc reader = itdb_get_file_reader ();

    g_return_val_if_fail (path, FALSE);
    g_return_val_if_fail (data, FALSE);
    g_return_val_if_fail (length, FALSE);
    if (reader)
        return reader (path, max_size, data, length, error);
    return read_regular_plain (path, max_size, data, length, error);
}

gssize
itdb_file_read_head (const gchar *path, gpointer buffer, gsize size)
{
    ItdbHeadReaderFunc reader = itdb_get_head_reader ();
    gsize got = 0;
    int fd;

    g_return_val_if_fail (path, -1);
    g_return_val_if_fail (buffer || size == 0, -1);
    if (reader)
        return reader (path, buffer, size);
    fd = itdb_file_open_regular (path, FALSE, NULL);
    if (fd < 0)
        return -1;
    while (got < size)
    {
        ssize_t n = read (fd, (gchar *) buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            int err = errno;
            close (fd);
            errno = err;
            return -1;
        }
        if (n == 0)
            break;
        got += (gsize) n;
    }
    close (fd);
    return (gssize) got;
}
