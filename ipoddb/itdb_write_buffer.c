/* The growable buffer a database file is assembled in, with byte-order
 * aware puts and in-place patches, and the writes that put finished files
 * on the device without leaving a partial one behind. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "itdb_write_private.h"

/* The buffer grows in steps of this size. */
#define WCONTENTS_STEPSIZE 1572864

WContents *
wcontents_new (const gchar *filename, gboolean reversed)
{
    WContents *cts = g_new0 (WContents, 1);
    cts->filename = g_strdup (filename);
    cts->reversed = reversed;
    return cts;
}

void
wcontents_free (WContents *cts)
{
    if (!cts)
        return;
    g_free (cts->filename);
    g_free (cts->contents);
    g_clear_error (&cts->error);
    g_free (cts);
}

/* Room for the bytes up to end. */
static inline void
ensure (WContents *cts, guint64 end)
{
    if (end > cts->alloc_size)
    {
        /* Steps of 1.5 MiB, but at least doubling: fixed steps would copy
         * a large database over and over (quadratic in its size). */
        guint64 steps = (end - cts->alloc_size + WCONTENTS_STEPSIZE - 1) / WCONTENTS_STEPSIZE;
        guint64 size = cts->alloc_size + steps * WCONTENTS_STEPSIZE;
        cts->alloc_size = MAX (size, 2 * cts->alloc_size);
        cts->contents = g_realloc (cts->contents, cts->alloc_size);
    }
}

void
put_data_seek (WContents *cts, const void *data, gsize len, guint64 offset)
{
    g_return_if_fail (cts);
    if (len == 0)
        return;
    g_return_if_fail (data);
    ensure (cts, offset + len);
    memcpy (cts->contents + offset, data, len);
    if (offset + len > cts->pos)
        cts->pos = offset + len;
}

void
put_data (WContents *cts, const void *data, gsize len)
{
    g_return_if_fail (cts);
    put_data_seek (cts, data, len, cts->pos);
}

void
put_string (WContents *cts, const gchar *text)
{
    g_return_if_fail (cts);
    g_return_if_fail (text);
    put_data (cts, text, strlen (text));
}

void
put_header (WContents *cts, const gchar *tag)
{
    gchar reversed[4];
    g_return_if_fail (cts);
    g_return_if_fail (strlen (tag) == 4);
    if (!cts->reversed)
    {
        put_data (cts, tag, 4);
        return;
    }
    reversed[0] = tag[3];
    reversed[1] = tag[2];
    reversed[2] = tag[1];
    reversed[3] = tag[0];
    put_data (cts, reversed, 4);
}

/* Integers are put byte by byte straight into the buffer: they are most
 * of what a database holds. */
static inline void
put_ordered (WContents *cts, guint64 n, guint width, gboolean big_endian, guint64 offset)
{
    guchar *b;
    ensure (cts, offset + width);
    b = (guchar *) cts->contents + offset;
    for (guint i = 0; i < width; ++i)
        b[i] = (guchar) (n >> (big_endian ? 8 * (width - 1 - i) : 8 * i));
    if (offset + width > cts->pos)
        cts->pos = offset + width;
}

void put8int (WContents *cts, guint8 n) { g_return_if_fail (cts); put_ordered (cts, n, 1, FALSE, cts->pos); }
void put16int (WContents *cts, guint16 n) { g_return_if_fail (cts); put_ordered (cts, n, 2, cts->reversed, cts->pos); }
void put24int (WContents *cts, guint32 n) { g_return_if_fail (cts); put_ordered (cts, n, 3, cts->reversed, cts->pos); }
void put32int (WContents *cts, guint32 n) { g_return_if_fail (cts); put_ordered (cts, n, 4, cts->reversed, cts->pos); }
void put64int (WContents *cts, guint64 n) { g_return_if_fail (cts); put_ordered (cts, n, 8, cts->reversed, cts->pos); }
void put16_other (WContents *cts, guint16 n) { g_return_if_fail (cts); put_ordered (cts, n, 2, !cts->reversed, cts->pos); }
void put32_other (WContents *cts, guint32 n) { g_return_if_fail (cts); put_ordered (cts, n, 4, !cts->reversed, cts->pos); }
void put64_other (WContents *cts, guint64 n) { g_return_if_fail (cts); put_ordered (cts, n, 8, !cts->reversed, cts->pos); }

void
put32int_seek (WContents *cts, guint32 n, guint64 offset)
{
    g_return_if_fail (cts);
    put_ordered (cts, n, 4, cts->reversed, offset);
}

void
put_zeros (WContents *cts, gsize n)
{
    g_return_if_fail (cts);
    ensure (cts, cts->pos + n);
    memset (cts->contents + cts->pos, 0, n);
    cts->pos += n;
}

void put32_n0 (WContents *cts, guint n) { put_zeros (cts, 4 * (gsize) n); }
void put16_n0 (WContents *cts, guint n) { put_zeros (cts, 2 * (gsize) n); }

void
fix_length (WContents *cts, guint64 start)
{
    g_return_if_fail (cts);
    put32int_seek (cts, (guint32) (cts->pos - start), start + 8);
}

/* ---- files ------------------------------------------------------------- */

/* A new file beside path, opened for writing; *tmp_path receives its name. */
static int
open_temporary_beside (const gchar *path, gchar **tmp_path, GError **error)
{
    gchar *dir = g_path_get_dirname (path);
    gchar *base = g_path_get_basename (path);
    gchar *tmpl = g_strdup_printf ("%s%c.%s.XXXXXX", dir, G_DIR_SEPARATOR, base);
    int fd;

    g_free (dir);
    g_free (base);
    fd = g_mkstemp_full (tmpl, O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        int saved = errno;
        g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (saved),
                     _("Failed to create file '%s': %s"), tmpl, g_strerror (saved));
        g_free (tmpl);
        return -1;
    }
    *tmp_path = tmpl;
    return fd;
}

static gboolean
write_all (int fd, const gchar *data, gsize len)
{
    while (len > 0)
    {
        ssize_t n = write (fd, data, len);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return FALSE;
        }
        data += n;
        len -= (gsize) n;
    }
    return TRUE;
}

/* Writes the bytes to a new temporary file beside final_path; its name in
 * *tmp_path. Nothing is left behind on failure. */
static gboolean
write_temporary (const gchar *final_path, const gchar *data, gsize len, gchar **tmp_path,
                 GError **error)
{
    int fd = open_temporary_beside (final_path, tmp_path, error);
    int saved;

    if (fd < 0)
        return FALSE;
    if (write_all (fd, data, len) && fsync (fd) == 0)
    {
        if (close (fd) == 0)
            return TRUE;
        saved = errno;
    }
    else
    {
        saved = errno;
        close (fd);
    }
    g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (saved),
                 _("Failed to write file '%s': %s"), *tmp_path, g_strerror (saved));
    g_unlink (*tmp_path);
    g_clear_pointer (tmp_path, g_free);
    return FALSE;
}

gboolean
itdb_write_bytes_atomic (const gchar *path, const gchar *data, gsize len, GError **error)
{
    gchar *tmp = NULL;

    g_return_val_if_fail (path, FALSE);
    if (!write_temporary (path, data, len, &tmp, error))
        return FALSE;
    if (g_rename (tmp, path) != 0)
    {
        int saved = errno;
        g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (saved),
                     _("Failed to rename file '%s' to '%s': %s"), tmp, path, g_strerror (saved));
        g_unlink (tmp);
        g_free (tmp);
        return FALSE;
    }
    g_free (tmp);
    return TRUE;
}

gboolean
itdb_stage_file (FExport *fexp, const gchar *final_path, const gchar *data, gsize len,
                 GError **error)
{
    gchar *tmp = NULL;

    g_return_val_if_fail (fexp, FALSE);
    g_return_val_if_fail (final_path, FALSE);
    if (!write_temporary (final_path, data, len, &tmp, error))
        return FALSE;
    if (!fexp->staged)
        fexp->staged = g_ptr_array_new_with_free_func (g_free);
    g_ptr_array_add (fexp->staged, tmp);
    g_ptr_array_add (fexp->staged, g_strdup (final_path));
    return TRUE;
}

gboolean
itdb_stage_copy (FExport *fexp, const gchar *from, const gchar *final_path, GError **error)
{
    gchar *data = NULL;
    gsize len = 0;
    gboolean ok;

    g_return_val_if_fail (from, FALSE);
    if (!g_file_get_contents (from, &data, &len, error))
        return FALSE;
    ok = itdb_stage_file (fexp, final_path, data, len, error);
    g_free (data);
    return ok;
}
