/* Reading the device's binary formats: fixed-width integers of either byte
 * order from bytes whose range the caller has checked, and UTF-16 text.
 * Every parser of the library reads through these; the range checks stay
 * with each parser's own context (FContents, DBParseContext). */
#ifndef ITDB_BYTES_H
#define ITDB_BYTES_H

#include <glib.h>

G_BEGIN_DECLS

static inline guint16
itdb_le16 (const guchar *p)
{
    return (guint16) (p[0] | p[1] << 8);
}

static inline guint32
itdb_le24 (const guchar *p)
{
    return (guint32) p[0] | (guint32) p[1] << 8 | (guint32) p[2] << 16;
}

static inline guint32
itdb_le32 (const guchar *p)
{
    return (guint32) p[0] | (guint32) p[1] << 8 | (guint32) p[2] << 16 | (guint32) p[3] << 24;
}

static inline guint64
itdb_le64 (const guchar *p)
{
    return (guint64) itdb_le32 (p) | (guint64) itdb_le32 (p + 4) << 32;
}

static inline guint16
itdb_be16 (const guchar *p)
{
    return (guint16) (p[0] << 8 | p[1]);
}

static inline guint32
itdb_be24 (const guchar *p)
{
    return (guint32) p[0] << 16 | (guint32) p[1] << 8 | (guint32) p[2];
}

static inline guint32
itdb_be32 (const guchar *p)
{
    return (guint32) p[0] << 24 | (guint32) p[1] << 16 | (guint32) p[2] << 8 | (guint32) p[3];
}

static inline guint64
itdb_be64 (const guchar *p)
{
    return (guint64) itdb_be32 (p) << 32 | (guint64) itdb_be32 (p + 4);
}

/* Big-endian unsigned integer of size bytes (1 to 8). */
static inline guint64
itdb_be_n (const guchar *p, guint size)
{
    guint64 v = 0;
    for (guint i = 0; i < size; i++)
        v = (v << 8) | p[i];
    return v;
}

/* In the byte order G_BIG_ENDIAN or G_LITTLE_ENDIAN. */
static inline guint16
itdb_read16 (const guchar *p, gint byte_order)
{
    return byte_order == G_BIG_ENDIAN ? itdb_be16 (p) : itdb_le16 (p);
}

static inline guint32
itdb_read32 (const guchar *p, gint byte_order)
{
    return byte_order == G_BIG_ENDIAN ? itdb_be32 (p) : itdb_le32 (p);
}

static inline guint64
itdb_read64 (const guchar *p, gint byte_order)
{
    return byte_order == G_BIG_ENDIAN ? itdb_be64 (p) : itdb_le64 (p);
}

static inline void
itdb_put_le32 (guchar *p, guint32 v)
{
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    p[2] = (v >> 16) & 0xff;
    p[3] = (v >> 24) & 0xff;
}

/* How a UTF-16 text of the device may end. */
typedef enum
{
    /* A NUL unit ends the text, as a C string would (else it refuses the text). */
    ITDB_UTF16_NUL_ENDS = 1 << 0,
    /* A surrogate pair cut by the end is dropped (else it refuses the text). */
    ITDB_UTF16_DROP_CUT_PAIR = 1 << 1
} ItdbUtf16Flags;

/* The UTF-16 text of len bytes at p (big-endian when big_endian) as new
 * UTF-8, or NULL when it is refused: a lone surrogate, and what flags do
 * not allow. An odd last byte is dropped. */
gchar *itdb_utf16_to_utf8 (const guchar *p, gsize len, gboolean big_endian, ItdbUtf16Flags flags);
/* The same text appended to out with its NUL (out->len counts the NUL);
 * FALSE, out as it was, when it is refused. */
gboolean itdb_utf16_append_utf8 (GString *out, const guchar *p, gsize len, gboolean big_endian,
                                 ItdbUtf16Flags flags);

G_END_DECLS

#endif /* ITDB_BYTES_H */
