/* The growable buffer a database file is assembled in, with byte-order
 * aware puts and in-place patches, and the writes that put finished files
 * on the device without leaving a partial one behind. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "itdb_write_private.h"

/* The buffer grows in steps of this size. */
#define WCONTENTS_STEPSIZE 1572864

/* Buffers from this size on are asked for large pages. */
#define WCONTENTS_LARGE_PAGES_FROM (4u << 20)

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

/* A database of 200 MB is written into memory that is fresh to the process;
 * touched in small pages, each one costs a fault (most of the write's time
 * on a virtual machine). Large pages take a fraction of those faults. Only
 * whole pages inside the buffer are advised. */
static void
advise_large_pages (WContents *cts)
{
#if defined(MADV_HUGEPAGE)
    static gsize page;
    guintptr start, end;

    if (cts->alloc_size < WCONTENTS_LARGE_PAGES_FROM)
        return;
    if (!page)
        page = (gsize) sysconf (_SC_PAGESIZE);
    start = ((guintptr) cts->contents + page - 1) & ~(guintptr) (page - 1);
    end = ((guintptr) cts->contents + cts->alloc_size) & ~(guintptr) (page - 1);
    if (end > start)
        madvise ((void *) start, end - start, MADV_HUGEPAGE);   /* advice only: failure is fine */
#else
    (void) cts;
#endif
}

static void
resize (WContents *cts, guint64 size)
{
    cts->contents = g_realloc (cts->contents, size);
    cts->alloc_size = size;
    advise_large_pages (cts);
}

void
wcontents_reserve (WContents *cts, guint64 size)
{
    g_return_if_fail (cts);
    if (size > cts->alloc_size)
        resize (cts, size);
}

void
wcontents_grow (WContents *cts, guint64 end)
{
    if (end > cts->alloc_size)
    {
        /* Steps of 1.5 MiB, but at least doubling: fixed steps would copy
         * a large database over and over (quadratic in its size). */
        guint64 steps = (end - cts->alloc_size + WCONTENTS_STEPSIZE - 1) / WCONTENTS_STEPSIZE;
        guint64 size = cts->alloc_size + steps * WCONTENTS_STEPSIZE;
        resize (cts, MAX (size, 2 * cts->alloc_size));
    }
}

void
put_data_seek (WContents *cts, const void *data, gsize len, guint64 offset)
{
    g_return_if_fail (cts);
    if (len == 0)
        return;
    g_return_if_fail (data);
    memcpy (wcontents_at (cts, offset, len), data, len);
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
    guchar *b;
    g_return_if_fail (cts);
    g_return_if_fail (strlen (tag) == 4);
    b = wcontents_append (cts, 4);
    for (guint i = 0; i < 4; ++i)
        b[i] = (guchar) tag[cts->reversed ? 3 - i : i];
}

void
put32int_seek (WContents *cts, guint32 n, guint64 offset)
{
    g_return_if_fail (cts);
    store32 (wcontents_at (cts, offset, 4), n, cts->reversed);
    if (offset + 4 > cts->pos)
        cts->pos = offset + 4;
}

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
