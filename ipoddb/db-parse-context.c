/* Spans of an artwork or photo database read whole into memory: every record
 * in place through a context that knows where its span ends. */
#include "db-parse-context.h"

#include <string.h>


#include "itdb_bytes.h"
#include "itdb_device.h"
#include "itdb_file.h"
#include "itdb_paths.h"


/* Gives bounds-checked access to the records of a database held in one memory block. A context is
   a light view: children point into their parent's bytes and copy its byte order, database and
   artwork list, while only a root made from a file owns the bytes, so it must be destroyed last.
   On a fresh context db_parse_context_check_header comes first, as it sets the header length that
   db_parse_context_read_total_len and db_parse_context_get_next_child depend on. */
static DBParseContext *
context_new (const guchar *buffer, gint64 len, guint32 byte_order, Itdb_DB *db,
             GList **artwork)
{
    DBParseContext *ctx = g_new0 (DBParseContext, 1);
    ctx->buffer = buffer;
    ctx->cur_pos = buffer;
    ctx->total_len = len;
    ctx->byte_order = byte_order;
    ctx->db = db;
    ctx->artwork = artwork;
    return ctx;
}

DBParseContext *
db_parse_context_new (const guchar *buffer, gsize len, guint32 byte_order)
{
    g_return_val_if_fail (buffer || len == 0, NULL);
    if ((guint64) len > (guint64) G_MAXINT64)
        return NULL;
    return context_new (buffer, (gint64) len, byte_order, NULL, NULL);
}

DBParseContext *
db_parse_context_new_from_file (const char *filename, Itdb_DB *db)
{
    g_return_val_if_fail (filename, NULL);
    g_return_val_if_fail (db, NULL);
    Itdb_Device *device = db_get_device (db);
    g_return_val_if_fail (device, NULL);

    /* Read, not mapped: a disk-mode iPod pulled out while a mapping is
     * walked would end the program. Only a regular file is a database. */
    GError *error = NULL;
    gchar *data = NULL;
    gsize len = 0;
    if (!itdb_file_read_regular (filename, ITDB_ARTWORKDB_FILE_MAX, &data, &len, &error))
    {
        /* A missing file is an ordinary case and stays silent; other errors are printed. */
        if (!g_error_matches (error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            g_print ("Error while reading %s: %s\n", filename, error->message);
        g_clear_error (&error);
        return NULL;
    }

    /* Must happen before the context is made, as the context copies the byte order and passes that
       copy to its children. */
    if (device->byte_order == 0)
        itdb_device_autodetect_endianess (device);

    DBParseContext *ctx = context_new ((const guchar *) data, (gint64) len,
                                       device->byte_order, db, NULL);
    ctx->file_data = data;
    return ctx;
}

void
db_parse_context_destroy (DBParseContext *ctx)
{
    g_return_if_fail (ctx);
    /* Null in child contexts, where g_free does nothing, so destroying a child leaves the shared
       bytes alone. */
    g_free (ctx->file_data);
    g_free (ctx);
}

gint64
db_parse_context_get_remaining_length (DBParseContext *ctx)
{
    g_return_val_if_fail (ctx, 0);
    /* Once a header has been checked, its length is the limit instead of the whole span. */
    gint64 limit = ctx->header_len != 0 ? ctx->header_len : ctx->total_len;
    return limit - (ctx->cur_pos - ctx->buffer);
}

DBParseContext *
db_parse_context_get_sub_context (DBParseContext *ctx, gint64 offset)
{
    g_return_val_if_fail (ctx, NULL);
    /* The child's span runs to the end of the parent's, as its own length is not known yet: offset
       40 in a span of 100 gives 60 bytes. Offset 100 gives null, which is how walks end. */
    if (offset < 0 || offset >= ctx->total_len)
        return NULL;
    return context_new (ctx->buffer + offset, ctx->total_len - offset, ctx->byte_order, ctx->db,
                        ctx->artwork);
}

DBParseContext *
db_parse_context_get_next_child (DBParseContext *ctx)
{
    g_return_val_if_fail (ctx, NULL);
    if (ctx->header_len <= 0)
        return NULL;
    return db_parse_context_get_sub_context (ctx, ctx->header_len);
}

guint8
db_parse_context_get_u8 (DBParseContext *ctx, gint64 offset)
{
    if (offset < 0 || offset + 1 > ctx->total_len)
        return 0;
    return ctx->cur_pos[offset];
}

guint16
db_parse_context_get_u16 (DBParseContext *ctx, gint64 offset)
{
    if (offset < 0 || offset + 2 > ctx->total_len)
        return 0;
    return itdb_read16 (ctx->cur_pos + offset, (gint) ctx->byte_order);
}

guint32
db_parse_context_get_u32 (DBParseContext *ctx, gint64 offset)
{
    /* In a span of 12 bytes offset 8 is the last that can be read; offset 9 gives 0. */
    if (offset < 0 || offset + 4 > ctx->total_len)
        return 0;
    return itdb_read32 (ctx->cur_pos + offset, (gint) ctx->byte_order);
}

guint64
db_parse_context_get_u64 (DBParseContext *ctx, gint64 offset)
{
    if (offset < 0 || offset + 8 > ctx->total_len)
        return 0;
    return itdb_read64 (ctx->cur_pos + offset, (gint) ctx->byte_order);
}

gboolean
db_parse_context_check_header (DBParseContext *ctx, const char *tag, gint64 min_header_len)
{
    g_return_val_if_fail (ctx, FALSE);
    g_return_val_if_fail (tag && strlen (tag) == 4, FALSE);

    if (db_parse_context_get_remaining_length (ctx) < 8)
        return FALSE;

    char expected[4];
    if (ctx->byte_order == G_BIG_ENDIAN)
    {
        /* Big-endian files hold the tag as a swapped word, so "mhfd" is looked for as "dfhm". */
        for (int i = 0; i < 4; i++)
            expected[i] = tag[3 - i];
    }
    else
    {
        memcpy (expected, tag, 4);
    }
    if (memcmp (ctx->cur_pos, expected, 4) != 0)
        return FALSE;

    /* Read as signed: a length of 0x80000000 or more turns negative and fails the minimum. */
    gint64 header_len = (gint32) db_parse_context_get_u32 (ctx, 4);
    if (header_len < min_header_len || header_len > ctx->total_len)
        return FALSE;
    ctx->header_len = header_len;
    return TRUE;
}

gboolean
db_parse_context_read_total_len (DBParseContext *ctx)
{
    g_return_val_if_fail (ctx, FALSE);
    if (ctx->header_len < 12)
        return FALSE;
    gint64 total_len = (gint32) db_parse_context_get_u32 (ctx, 8);
    /* On failure total_len keeps the whole rest of the span, which walk_children relies on to
       stop. */
    if (total_len < ctx->header_len || total_len > ctx->total_len)
        return FALSE;
    ctx->total_len = total_len;
    return TRUE;
}
