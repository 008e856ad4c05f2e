/* Inflate of "iTunesCDB" after it is read and deflate of a database before
 * it is written. The header stays plain; everything after it is one zlib
 * stream. The three header values are read straight from the bytes. */
#include <string.h>
#include <zlib.h>

#include "itdb_bytes.h"
#include "itdb_errors.h"
#include "itdb_private.h"
#include "itdb_zlib.h"

/* Converts a database buffer between its plain and its compressed form. The 32-bit little-endian
   value at byte 4 gives the header's length and the one at byte 8 the length of header and body
   together, so the body is what lies between the two. Inflating runs zlib_inflate twice over the
   same bytes, first to count the output and then to fill a buffer of exactly that size, while
   deflating takes one pass into a worst-case buffer. Both build a new buffer and swap it in as
   their last step, and itdb_zlib_check_decompress_fimp applies the inflating half to the parser's
   state. */
#define ZLIB_CHUNK 16384

/* The header values are read straight from the bytes. */
static guint32
raw_get32 (const gchar *p)
{
    return itdb_le32 ((const guchar *) p);
}

static void
raw_put32 (gchar *p, guint32 v)
{
    itdb_put_le32 ((guchar *) p, v);
}

gsize
zlib_inflate_limit (gsize srclen)
{
    /* Dividing first keeps the product from overflowing. 1000 bytes may give 1032000; from 1040448
       bytes on, the answer is the fixed 1 GiB. */
    if (srclen > ITDB_ZLIB_MAX_INFLATED / ITDB_ZLIB_MAX_RATIO)
        return ITDB_ZLIB_MAX_INFLATED;
    return srclen * ITDB_ZLIB_MAX_RATIO;
}

int
zlib_inflate (gchar *dest, const gchar *src, gsize srclen, gsize *destlen)
{
    /* Takes the output that is only counted, and whatever comes once dest is full. */
    guchar scratch[ZLIB_CHUNK];
    z_stream strm;
    gsize capacity;
    gsize produced = 0;
    gsize fed = 0;
    int ret;

    g_return_val_if_fail (src != NULL || srclen == 0, Z_STREAM_ERROR);
    g_return_val_if_fail (destlen != NULL, Z_STREAM_ERROR);

    /* A count stops where no valid stream of this size can reach. */
    capacity = dest ? *destlen : zlib_inflate_limit (srclen);
    *destlen = 0;
    /* Zeroed allocator fields make zlib use its own malloc and free, and inflateInit also reads
       next_in and avail_in. */
    memset (&strm, 0, sizeof (strm));
    ret = inflateInit (&strm);
    if (ret != Z_OK)
        return ret;

    do
    {
        /* Input goes in by slices because avail_in is a uInt, which can be narrower than gsize. */
        gsize slice = MIN ((gsize) ZLIB_CHUNK, srclen - fed);
        if (slice == 0)
        {
            /* Everything fed and the stream has not ended. */
            ret = Z_DATA_ERROR;
            break;
        }
        strm.next_in = (Bytef *) (src + fed);
        strm.avail_in = (uInt) slice;
        fed += slice;

        do
        {
            gsize room = capacity - produced;
            gsize chunk;
            /* With a dest of 20000 bytes the rounds offer 16384, then 3616, then scratch. */
            gboolean into_dest = dest != NULL && room > 0;

            /* Past the end of dest the stream may still have its trailer to
             * check; any byte it produces there means dest is too small. */
            chunk = into_dest ? MIN ((gsize) ZLIB_CHUNK, room) : ZLIB_CHUNK;
            strm.next_out = into_dest ? (Bytef *) (dest + produced) : scratch;
            strm.avail_out = (uInt) chunk;

            /* Z_BUF_ERROR from this call is not a failure: no progress was possible, avail_out
               stays at chunk, the inner loop ends and the next slice is fed. */
            ret = inflate (&strm, Z_NO_FLUSH);
            g_assert (ret != Z_STREAM_ERROR);
            /* The stream asks for a preset dictionary, and there is none to give it. */
            if (ret == Z_NEED_DICT)
                ret = Z_DATA_ERROR;
            if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR)
                goto out;

            gsize have = chunk - strm.avail_out;
            /* When counting, the limit is capacity; when filling, a single byte that landed in
               scratch is already too many. */
            if (have > 0 && (dest != NULL ? !into_dest : have > capacity - produced))
            {
                ret = Z_BUF_ERROR;
                goto out;
            }
            produced += have;
        } while (strm.avail_out == 0 && ret != Z_STREAM_END);
    } while (ret != Z_STREAM_END);

    /* The break above arrives here with Z_DATA_ERROR, which must stay as it is. Input left over
       after the stream's end is ignored. */
    if (ret == Z_STREAM_END)
        ret = Z_OK;
out:
    /* Every path after a successful inflateInit passes here, or zlib's internal state would leak. */
    inflateEnd (&strm);
    *destlen = produced;
    return ret;
}

gboolean
itdb_zlib_inflate_contents (gchar **contents, gsize *length, const gchar *filename, GError **error)
{
    gsize h, t, n = 0, filled;
    guint8 flag;
    gchar *inflated;
    const gchar *name = filename ? filename : "";

    g_return_val_if_fail (contents != NULL && *contents != NULL, FALSE);
    g_return_val_if_fail (length != NULL, FALSE);

    /* The header values at 4 and 8 end at byte 12. */
    if (*length < 12)
    {
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_SEEK,
                     _("Illegal seek to offset %ld (length %ld) in file '%s'."),
                     4L, 8L, name);
        return FALSE;
    }
    h = raw_get32 (*contents + 4);
    t = raw_get32 (*contents + 8);
    /* Together with the next check this puts the flag byte inside the buffer before it is read. */
    if (h <= ITDB_ZLIB_HEADER_MIN)
    {
        g_set_error_literal (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_ITDB_CORRUPT,
                             _("Header is too small for iTunesCDB!\n"));
        return FALSE;
    }
    if (h > *length)
    {
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_SEEK,
                     _("Illegal seek to offset %ld (length %ld) in file '%s'."),
                     0L, (long) h, name);
        return FALSE;
    }

    flag = (guint8) (*contents)[ITDB_ZLIB_HEADER_MIN];
    /* An unexpected flag only warns; the stream is still tried, and the flag is copied unchanged. */
    if (flag != 1)
        g_warning (_("Unknown value for 0xa8 in header: should be 1 for uncompressed, is %d.\n"), flag);

    if (t > *length)
    {
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_SEEK,
                     _("Illegal seek to offset %ld (length %ld) in file '%s'."),
                     (long) h, (long) (t - h), name);
        return FALSE;
    }
    /* t < h leaves no stream at all, like t == h. */
    if (t <= h || zlib_inflate (NULL, *contents + h, t - h, &n) != Z_OK
        || n > ITDB_ZLIB_MAX_INFLATED - h)
        goto undecompressable;

    /* The test above keeps h + n within 1 GiB. The extra byte holds a closing zero that *length
       does not count. */
    inflated = g_try_malloc (h + n + 1);
    if (inflated == NULL)
        goto undecompressable;
    memcpy (inflated, *contents, h);
    if (flag == 1)
        inflated[ITDB_ZLIB_HEADER_MIN] = 0;
    /* Goes in as the room in the new buffer and comes back as the bytes written, which must match
       the first pass. */
    filled = n;
    if (zlib_inflate (inflated + h, *contents + h, t - h, &filled) != Z_OK || filled != n)
    {
        g_free (inflated);
        goto undecompressable;
    }
    inflated[h + n] = 0;
    g_free (*contents);
    *contents = inflated;
    *length = h + n;
    return TRUE;

undecompressable:
    g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT,
                 _("iTunesCDB '%s' could not be decompressed"), name);
    return FALSE;
}

gboolean
itdb_zlib_compress_contents (gchar **contents, gsize *length, GError **error)
{
    gsize h, t;
    guint8 flag;
    uLong bound;
    uLongf zlen;
    gchar *compressed;

    g_return_val_if_fail (contents != NULL && *contents != NULL, FALSE);
    g_return_val_if_fail (length != NULL, FALSE);

    /* A buffer too short for the values yields zeros, which the header check below then refuses. */
    h = *length >= 12 ? raw_get32 (*contents + 4) : 0;
    t = *length >= 12 ? raw_get32 (*contents + 8) : 0;
    if (h <= ITDB_ZLIB_HEADER_MIN)
    {
        g_set_error_literal (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_ITDB_CORRUPT,
                             _("Header is too small for iTunesCDB!\n"));
        return FALSE;
    }
    /* Keeps t - h from wrapping below zero. t == h is allowed and deflates an empty body. */
    if (h > *length || t < h || t > *length)
        goto failed;

    flag = (guint8) (*contents)[ITDB_ZLIB_HEADER_MIN];
    if (flag != 0)
        g_warning (_("Unknown value for 0xa8 in header: should be 0 for uncompressed, is %d.\n"), flag);

    /* The most compress2 can need for this input, so a single call is enough. */
    bound = compressBound ((uLong) (t - h));
    compressed = g_try_malloc (h + bound);
    if (compressed == NULL)
        goto failed;
    memcpy (compressed, *contents, h);
    if (flag == 0)
        compressed[ITDB_ZLIB_HEADER_MIN] = 1;
    zlen = bound;
    /* Level 1 is zlib's fastest. The sum must fit 32 bits because it is stored in the header. */
    if (compress2 ((Bytef *) compressed + h, &zlen, (const Bytef *) *contents + h,
                   (uLong) (t - h), 1) != Z_OK
        || h + zlen > G_MAXUINT32)
    {
        g_free (compressed);
        goto failed;
    }
    /* The total now counts the deflated body: a 244-byte header and 1000 deflated bytes give 1244. */
    raw_put32 (compressed + 8, (guint32) (h + zlen));
    g_free (*contents);
    *contents = compressed;
    *length = h + zlen;
    return TRUE;

failed:
    g_set_error_literal (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_ITDB_CORRUPT,
                         _("Error compressing iTunesCDB file!\n"));
    return FALSE;
}

gboolean
itdb_zlib_check_decompress_fimp (FImport *fimp)
{
    GError *err = NULL;
    FContents *cts;

    g_return_val_if_fail (fimp != NULL, FALSE);
    g_return_val_if_fail (fimp->fcontents != NULL, FALSE);
    g_return_val_if_fail (fimp->fcontents->contents != NULL, FALSE);
    g_return_val_if_fail (fimp->fcontents->filename != NULL, FALSE);
    cts = fimp->fcontents;

    /* Passing the addresses of the fields lets the call replace the parser's buffer and length
       directly. */
    if (itdb_zlib_inflate_contents (&cts->contents, &cts->length, cts->filename, &err))
        return TRUE;
    /* The first error recorded is kept; a later one is freed. */
    if (fimp->error == NULL)
        fimp->error = err;
    else
        g_error_free (err);
    return FALSE;
}
