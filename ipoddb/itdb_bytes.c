/* UTF-16 text of the device's files, decoded in one pass into one buffer:
 * it runs for every text of every track. */
#include "itdb_bytes.h"

gchar *
itdb_utf16_to_utf8 (const guchar *p, gsize len, gboolean big_endian, ItdbUtf16Flags flags)
{
    gsize units = len / 2, i = 0;
    gchar *out = g_malloc (units * 3 + 1), *o = out;

    while (i < units)
    {
        gunichar c = big_endian ? itdb_be16 (p + 2 * i) : itdb_le16 (p + 2 * i);
        ++i;
        if (c >= 0xD800 && c < 0xDC00)
        {
            gunichar lo;
            if (i == units)
            {
                if (flags & ITDB_UTF16_DROP_CUT_PAIR)
                    break; /* keep what came before */
                goto refuse;
            }
            lo = big_endian ? itdb_be16 (p + 2 * i) : itdb_le16 (p + 2 * i);
            if (lo < 0xDC00 || lo >= 0xE000)
                goto refuse;
            ++i;
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        }
        else if (c >= 0xDC00 && c < 0xE000)
            goto refuse;
        if (c == 0)
        {
            if (flags & ITDB_UTF16_NUL_ENDS)
                break;
            goto refuse;
        }
        o += g_unichar_to_utf8 (c, o);
    }
    *o = '\0';
    return g_realloc (out, (gsize) (o - out) + 1);

refuse:
    g_free (out);
    return NULL;
}
