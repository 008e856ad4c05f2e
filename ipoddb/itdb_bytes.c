/* UTF-16 text of the device's files, decoded in one pass into one buffer:
 * it runs for every text of every track. */
#include <string.h>

#include "itdb_bytes.h"

/* Texts up to this many UTF-16 units are decoded on the stack, so that the
 * result is one allocation of its exact size: a worst-case buffer shrunk
 * afterwards leaves a free fragment behind for every text. */
#define STACK_UNITS 512

/* Copies the leading units that are ASCII (1 to 127) to o; returns their
 * number. Most texts are nothing else. */
static gsize
ascii_run (const guchar *p, gsize units, gboolean big_endian, gchar *o)
{
    const guchar *low = p + (big_endian ? 1 : 0), *high = p + (big_endian ? 0 : 1);
    gsize i = 0;

    while (i < units && high[2 * i] == 0 && (guchar) (low[2 * i] - 1) < 0x7f)
    {
        o[i] = (gchar) low[2 * i];
        ++i;
    }
    return i;
}

/* Decodes into o, which has room for 3 bytes per unit; the bytes written,
 * or -1 when the text is refused. */
static gssize
decode_utf16 (const guchar *p, gsize units, gboolean big_endian, ItdbUtf16Flags flags, gchar *o)
{
    gchar *start = o;
    gsize i = ascii_run (p, units, big_endian, o);

    o += i;
    while (i < units)
    {
        gunichar c = big_endian ? itdb_be16 (p + 2 * i) : itdb_le16 (p + 2 * i);
        ++i;
        if (c - 1 < 0x7f)
        {
            *o++ = (gchar) c;
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00)
        {
            gunichar lo;
            if (i == units)
            {
                if (flags & ITDB_UTF16_DROP_CUT_PAIR)
                    break; /* keep what came before */
                return -1;
            }
            lo = big_endian ? itdb_be16 (p + 2 * i) : itdb_le16 (p + 2 * i);
            if (lo < 0xDC00 || lo >= 0xE000)
                return -1;
            ++i;
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        }
        else if (c >= 0xDC00 && c < 0xE000)
            return -1;
        if (c == 0)
        {
            if (flags & ITDB_UTF16_NUL_ENDS)
                break;
            return -1;
        }
        o += g_unichar_to_utf8 (c, o);
    }
    return (gssize) (o - start);
}

gchar *
itdb_utf16_to_utf8 (const guchar *p, gsize len, gboolean big_endian, ItdbUtf16Flags flags)
{
    gsize units = len / 2;
    gchar stack[STACK_UNITS * 3 + 1];
    gchar *buf = units <= STACK_UNITS ? stack : g_malloc (units * 3 + 1), *out = NULL;
    gssize n = decode_utf16 (p, units, big_endian, flags, buf);

    if (n >= 0)
    {
        out = g_malloc ((gsize) n + 1);
        memcpy (out, buf, (gsize) n);
        out[n] = '\0';
    }
    if (buf != stack)
        g_free (buf);
    return out;
}

gboolean
itdb_utf16_append_utf8 (GString *out, const guchar *p, gsize len, gboolean big_endian,
                        ItdbUtf16Flags flags)
{
    gsize units = len / 2, old = out->len;
    gssize n;

    g_string_set_size (out, old + units * 3 + 1);
    n = decode_utf16 (p, units, big_endian, flags, out->str + old);
    if (n < 0)
    {
        g_string_truncate (out, old);
        return FALSE;
    }
    g_string_truncate (out, old + (gsize) n);
    /* The NUL is part of the text: the next one begins after it. */
    g_string_append_c (out, '\0');
    return TRUE;
}
