/* The growable buffer a database file is assembled in, with byte-order
 * aware puts and in-place patches, and the side files of a write, staged
 * to be put in place at its end. */
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "itdb_safe_write.h"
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

/* The staged write joins the others of the run, put in place at its end. */
static void
stage (FExport *fexp, ItdbSafeWrite *sw)
{
    if (!fexp->staged)
        fexp->staged = g_ptr_array_new_with_free_func ((GDestroyNotify) itdb_safe_write_abort);
    g_ptr_array_add (fexp->staged, sw);
}

gboolean
itdb_stage_file (FExport *fexp, const gchar *final_path, const gchar *data, gsize len,
                 GError **error)
{
    ItdbSafeWrite *sw;

    g_return_val_if_fail (fexp, FALSE);
    g_return_val_if_fail (final_path, FALSE);
    sw = itdb_safe_write_begin (final_path, error);
    if (!sw)
        return FALSE;
    if (!itdb_safe_write_data (sw, data, len, error) || !itdb_safe_write_finish (sw, error))
    {
        itdb_safe_write_abort (sw);
        return FALSE;
    }
    stage (fexp, sw);
    return TRUE;
}

gboolean
itdb_stage_copy (FExport *fexp, const gchar *from, const gchar *final_path, GError **error)
{
    ItdbSafeWrite *sw;

    g_return_val_if_fail (fexp, FALSE);
    g_return_val_if_fail (from, FALSE);
    sw = itdb_safe_write_copy (from, final_path, error);
    if (!sw)
        return FALSE;
    stage (fexp, sw);
    return TRUE;
}
