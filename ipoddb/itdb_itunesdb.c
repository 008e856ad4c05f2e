/* Reader of a device's music database ("iTunesDB" / "iTunesCDB"): the file
 * is read whole and walked with range-checked reads into the records. */
#include <string.h>

#include <glib/gstdio.h>

#include "itdb_itunesdb.h"
#include "itdb_bytes.h"
#include "itdb_itunesdb_write.h"
#include "itdb_file.h"
#include "itdb_private.h"
#include "itdb_device.h"
#include "itdb_paths.h"
#include "itdb_tzinfo.h"
#include "itdb_playcounts.h"
#include "itdb_zlib.h"
#include "itdb_hash72.h"
#include "itdb_artwork.h"
#include "db-artwork-parser.h"

/* Smallest hunk that can hold a tag, a header length, a total length and a
 * type: a shorter total length would make the walk stand still. */
#define MIN_HUNK_LEN 16

/* ---- files in memory ------------------------------------------------------ */

static inline const guchar *
at (FContents *cts, glong seek)
{
    return (const guchar *) cts->contents + seek;
}

static inline gboolean
in_range (FContents *cts, glong seek, glong len)
{
    return seek >= 0 && len >= 0 && (gsize) seek <= cts->length
           && (gsize) len <= cts->length - (gsize) seek;
}

gboolean
check_seek (FContents *cts, glong seek, glong len)
{
    g_return_val_if_fail (cts, FALSE);
    if (in_range (cts, seek, len))
        return TRUE;
    if (!cts->error)
        g_set_error (&cts->error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_SEEK,
                     _("Illegal seek to offset %ld (length %ld) in file '%s'."),
                     seek, len, cts->filename);
    return FALSE;
}

static guint16 le16 (FContents *c, glong s) { return check_seek (c, s, 2) ? itdb_le16 (at (c, s)) : 0; }
static guint32 le24 (FContents *c, glong s) { return check_seek (c, s, 3) ? itdb_le24 (at (c, s)) : 0; }
static guint32 le32 (FContents *c, glong s) { return check_seek (c, s, 4) ? itdb_le32 (at (c, s)) : 0; }
static guint64 le64 (FContents *c, glong s) { return check_seek (c, s, 8) ? itdb_le64 (at (c, s)) : 0; }
static guint16 be16 (FContents *c, glong s) { return check_seek (c, s, 2) ? itdb_be16 (at (c, s)) : 0; }
static guint32 be24 (FContents *c, glong s) { return check_seek (c, s, 3) ? itdb_be24 (at (c, s)) : 0; }
static guint32 be32 (FContents *c, glong s) { return check_seek (c, s, 4) ? itdb_be32 (at (c, s)) : 0; }
static guint64 be64 (FContents *c, glong s) { return check_seek (c, s, 8) ? itdb_be64 (at (c, s)) : 0; }

static float
le32f (FContents *c, glong s)
{
    union { guint32 i; float f; } u;
    u.i = le32 (c, s);
    return u.f;
}

static float
be32f (FContents *c, glong s)
{
    union { guint32 i; float f; } u;
    u.i = be32 (c, s);
    return u.f;
}

static const FContentsReader LE_READER = { le16, le24, le32, le64, le32f };
static const FContentsReader BE_READER = { be16, be24, be32, be64, be32f };

guint16 get16lint (FContents *cts, glong seek) { return le16 (cts, seek); }
guint32 get24lint (FContents *cts, glong seek) { return le24 (cts, seek); }
guint32 get32lint (FContents *cts, glong seek) { return le32 (cts, seek); }
guint64 get64lint (FContents *cts, glong seek) { return le64 (cts, seek); }
guint16 get16bint (FContents *cts, glong seek) { return be16 (cts, seek); }
guint32 get24bint (FContents *cts, glong seek) { return be24 (cts, seek); }
guint32 get32bint (FContents *cts, glong seek) { return be32 (cts, seek); }
guint64 get64bint (FContents *cts, glong seek) { return be64 (cts, seek); }

guint8
get8int (FContents *cts, glong seek)
{
    if (!check_seek (cts, seek, 1))
        return 0;
    return *at (cts, seek);
}

FContents *
fcontents_new_from_data (const gchar *filename, gchar *data, gsize length)
{
    FContents *cts = g_new0 (FContents, 1);
    cts->filename = g_strdup (filename);
    cts->contents = data;
    cts->length = length;
    cts->reader = LE_READER;
    cts->other_reader = BE_READER;
    return cts;
}

/* The file whole in memory, up to the largest database; only a regular
 * file is read. */
FContents *
fcontents_read (const gchar *filename, GError **error)
{
    gchar *data = NULL;
    gsize length = 0;

    g_return_val_if_fail (filename, NULL);
    if (!itdb_file_read_regular (filename, ITDB_ITUNESDB_FILE_MAX, &data, &length, error))
        return NULL;
    return fcontents_new_from_data (filename, data, length);
}

void
fcontents_free (FContents *cts)
{
    if (!cts)
        return;
    g_free (cts->filename);
    g_free (cts->contents);
    g_clear_error (&cts->error);
    g_free (cts);
}

void
fcontents_set_reversed (FContents *cts, gboolean reversed)
{
    g_return_if_fail (cts);
    cts->reversed = reversed;
    cts->reader = reversed ? BE_READER : LE_READER;
    cts->other_reader = reversed ? LE_READER : BE_READER;
}

gboolean
cmp_n_bytes_seek (FContents *cts, const gchar *data, glong seek, glong len)
{
    g_return_val_if_fail (cts && data, FALSE);
    if (!check_seek (cts, seek, len))
        return FALSE;
    return memcmp (at (cts, seek), data, (size_t) len) == 0;
}

gboolean
seek_get_n_bytes (FContents *cts, gchar *data, glong seek, glong len)
{
    g_return_val_if_fail (cts && data, FALSE);
    if (!check_seek (cts, seek, len))
        return FALSE;
    memcpy (data, at (cts, seek), (size_t) len);
    return TRUE;
}

static gboolean
tag_matches (FContents *cts, const gchar *tag, glong seek)
{
    const guchar *p = at (cts, seek);
    if (cts->reversed)
        return p[0] == (guchar) tag[3] && p[1] == (guchar) tag[2] && p[2] == (guchar) tag[1]
               && p[3] == (guchar) tag[0];
    return memcmp (p, tag, 4) == 0;
}

gboolean
check_header_seek (FContents *cts, const gchar *data, glong seek)
{
    g_return_val_if_fail (cts && data && strlen (data) == 4, FALSE);
    if (!check_seek (cts, seek, 4))
        return FALSE;
    return tag_matches (cts, data, seek);
}

/* The tag test of a hunk whose absence is only warned about: no error. */
static gboolean
has_tag (FContents *cts, const gchar *tag, glong seek)
{
    return in_range (cts, seek, 4) && tag_matches (cts, tag, seek);
}

void
fimport_take_error (FImport *fimp, GError **err)
{
    if (!err || !*err)
        return;
    if (fimp->error)
        g_clear_error (err);
    else
    {
        fimp->error = *err;
        *err = NULL;
    }
}

/* Moves a failed read of the contents into the parse; TRUE when the parse
 * has an error. */
static gboolean
fimport_failed (FImport *fimp)
{
    fimport_take_error (fimp, &fimp->fcontents->error);
    return fimp->error != NULL;
}

static void
set_corrupt (FContents *cts, const gchar *format, ...) G_GNUC_PRINTF (2, 3);

static void
set_corrupt (FContents *cts, const gchar *format, ...)
{
    va_list args;
    if (cts->error)
        return;
    va_start (args, format);
    cts->error = g_error_new_valist (ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT, format, args);
    va_end (args);
}

/* The reader's own reads: the range test inline and the byte order by the
 * file's flag, since they run for every field of every record; a read that
 * fails goes through check_seek for its error and gives 0, as the reader
 * table's do. */
static inline gboolean
seek_in (FContents *cts, glong seek, glong len)
{
    return G_LIKELY (in_range (cts, seek, len)) || check_seek (cts, seek, len);
}

static inline guint8
rd8 (FContents *cts, glong seek)
{
    return seek_in (cts, seek, 1) ? *at (cts, seek) : 0;
}

static inline guint16
rd16 (FContents *cts, glong seek)
{
    if (!seek_in (cts, seek, 2))
        return 0;
    return cts->reversed ? itdb_be16 (at (cts, seek)) : itdb_le16 (at (cts, seek));
}

static inline guint32
rd32 (FContents *cts, glong seek)
{
    if (!seek_in (cts, seek, 4))
        return 0;
    return cts->reversed ? itdb_be32 (at (cts, seek)) : itdb_le32 (at (cts, seek));
}

static inline guint64
rd64 (FContents *cts, glong seek)
{
    if (!seek_in (cts, seek, 8))
        return 0;
    return cts->reversed ? itdb_be64 (at (cts, seek)) : itdb_le64 (at (cts, seek));
}

/* check_header_seek for the reader's literal tags. */
static inline gboolean
tag_at (FContents *cts, const gchar *tag, glong seek)
{
    return seek_in (cts, seek, 4) && tag_matches (cts, tag, seek);
}

#undef get16int
#undef get32int
#undef get64int
#define get8int(cts, seek) rd8 ((cts), (seek))
#define get16int(cts, seek) rd16 ((cts), (seek))
#define get32int(cts, seek) rd32 ((cts), (seek))
#define get64int(cts, seek) rd64 ((cts), (seek))

/* ---- hunk lookup --------------------------------------------------------- */

glong
find_mhsd_by_type (FContents *cts, guint32 type)
{
    guint32 header_len, sections, i;
    glong seek;

    g_return_val_if_fail (cts, -1);
    header_len = get32int (cts, 4);
    if (cts->error)
        return 0;
    if (header_len < 32)
    {
        set_corrupt (cts, _("iTunesDB ('%s'): header length of mhsd hunk smaller than expected (%d<32). Aborting."),
                     cts->filename, (gint) header_len);
        return 0;
    }
    sections = get32int (cts, 20);
    seek = header_len;
    for (i = 0; i < sections; ++i)
    {
        guint32 total;
        if (!tag_at (cts, "mhsd", seek))
        {
            set_corrupt (cts, _("iTunesDB '%s' corrupt: mhsd expected at %ld."), cts->filename, seek);
            return 0;
        }
        if (get32int (cts, seek + 12) == type)
            return cts->error ? 0 : seek;
        total = get32int (cts, seek + 8);
        if (cts->error)
            return 0;
        if (total < MIN_HUNK_LEN)
        {
            set_corrupt (cts, _("iTunesDB '%s' corrupt: mhsd expected at %ld."), cts->filename,
                         seek + (glong) total);
            return 0;
        }
        seek += total;
    }
    return -1;
}

glong
find_next_a_in_b (FContents *cts, const gchar *a, glong b_seek, glong start_seek)
{
    glong offset, b_len;

    g_return_val_if_fail (cts, -1);
    g_return_val_if_fail (a && strlen (a) == 4, -1);
    g_return_val_if_fail (b_seek >= 0, -1);
    g_return_val_if_fail (start_seek >= b_seek, -1);

    b_len = get32int (cts, b_seek + 8);
    if (cts->error)
        return -1;
    offset = start_seek - b_seek;
    do
    {
        guint32 len = get32int (cts, b_seek + offset + 4);
        if (cts->error)
            return -1;
        if (len == 0)
        {
            set_corrupt (cts, _("iTunesDB corrupt: hunk length 0 for hunk at %ld in file '%s'."),
                         b_seek + offset, cts->filename);
            return -1;
        }
        offset += len;
        if (offset >= b_len - 4)
            break;
        if (!seek_in (cts, b_seek + offset, 4))
            return -1;
    } while (!tag_matches (cts, a, b_seek + offset));

    if (offset < b_len)
        return b_seek + offset;
    return -1;
}

/* ---- text ---------------------------------------------------------------- */

/* UTF-16 of len bytes at p as new UTF-8, or null: an incomplete last
 * character (a lone high surrogate or an odd byte) is dropped, a NUL ends the
 * text, any other fault refuses it. */
static gchar *
utf16_to_utf8 (const guchar *p, gsize len, gboolean big_endian)
{
    return itdb_utf16_to_utf8 (p, len, big_endian, ITDB_UTF16_NUL_ENDS | ITDB_UTF16_DROP_CUT_PAIR);
}

/* ---- mhod bodies --------------------------------------------------------- */

static gboolean
is_string_mhod (guint32 type)
{
    switch (type)
    {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9:
    case 12: case 13: case 14: case 18: case 19: case 20: case 21: case 22:
    case 23: case 24: case 27: case 28: case 29: case 30: case 31:
        return TRUE;
    default:
        return FALSE;
    }
}

static gchar *
read_string_body (FContents *cts, glong body)
{
    guint32 encoding = get32int (cts, body);
    guint32 len = get32int (cts, body + 4);
    gchar *text;

    if (cts->error)
        return NULL;
    g_return_val_if_fail (len < G_MAXUINT - 2, NULL);
    if (!seek_in (cts, body + 16, len))
        return NULL;
    if (encoding == 2)
    {
        text = g_strndup ((const gchar *) at (cts, body + 16), len);
        if (strlen (text) != len || !g_utf8_validate (text, (gssize) len, NULL))
        {
            g_free (text);
            return NULL;
        }
        return text;
    }
    /* UTF-16 is little-endian in either kind of file. */
    return utf16_to_utf8 (at (cts, body + 16), len, FALSE);
}

/* Chapter atoms, in the opposite byte order; only the mhod's own bytes are
 * looked at. */
static Itdb_Chapterdata *
read_chapters (FContents *cts, glong body, glong end)
{
    Itdb_Chapterdata *cd = itdb_chapterdata_new ();
    guint32 atoms, i;
    glong c;

    if (!in_range (cts, body, 12) || body + 12 > end)
    {
        itdb_chapterdata_free (cd);
        return NULL;
    }
    cd->header_0 = get32int (cts, body);
    cd->header_4 = get32int (cts, body + 4);
    cd->header_8 = get32int (cts, body + 8);
    if (body + 28 > end || !has_tag (cts, "sean", body + 16))
        return cd;
    atoms = cts->other_reader.get32 (cts, body + 24);
    c = body + 32;
    for (i = 1; i < atoms; ++i)
    {
        guint32 children, k;
        guint32 startpos;
        glong d;

        /* A missing atom would be looked for at the same place again. */
        if (c + 20 > end || !has_tag (cts, "chap", c + 4))
            break;
        startpos = cts->other_reader.get32 (cts, c + 8);
        children = cts->other_reader.get32 (cts, c + 12);
        d = c + 20;
        for (k = 0; k < children; ++k)
        {
            guint32 size;
            if (d + 8 > end)
                break;
            size = cts->other_reader.get32 (cts, d);
            if (size < 8)
            {
                d = end;
                break;
            }
            if (has_tag (cts, "name", d + 4) && d + 22 <= end)
            {
                guint32 units = cts->other_reader.get16 (cts, d + 20);
                if (d + 22 + 2 * (glong) units <= end)
                {
                    gchar *title = utf16_to_utf8 (at (cts, d + 22), 2 * (gsize) units, TRUE);
                    if (title)
                    {
                        /* Collected newest first: appending would be
                         * quadratic in the number of chapters. */
                        Itdb_Chapter *chapter = itdb_chapter_new ();
                        chapter->startpos = startpos == 0 ? 1 : startpos;
                        chapter->chaptertitle = title;
                        cd->chapters = g_list_prepend (cd->chapters, chapter);
                    }
                }
            }
            d += size;
        }
        c = d;
    }
    cd->chapters = g_list_reverse (cd->chapters);
    return cd;
}

static Itdb_SPLPref *
read_splpref (FContents *cts, glong body, guint32 body_len)
{
    Itdb_SPLPref *pref;
    if (body_len < 14 || !seek_in (cts, body, 14))
        return NULL;
    pref = g_new0 (Itdb_SPLPref, 1);
    pref->liveupdate = get8int (cts, body);
    pref->checkrules = get8int (cts, body + 1);
    pref->checklimits = get8int (cts, body + 2);
    pref->limittype = get8int (cts, body + 3);
    pref->limitsort = get8int (cts, body + 4);
    pref->limitvalue = get32int (cts, body + 8);
    pref->matchcheckedonly = get8int (cts, body + 12);
    if (get8int (cts, body + 13))
        pref->limitsort |= 0x80000000;
    return pref;
}

static void
splrules_free (Itdb_SPLRules *rules)
{
    if (!rules)
        return;
    g_list_free_full (rules->rules, (GDestroyNotify) itdb_splr_free);
    g_free (rules);
}

static Itdb_SPLRules *
read_splrules (FImport *fimp, glong body)
{
    FContents *cts = fimp->fcontents;
    const FContentsReader *rd = &cts->other_reader;
    Itdb_SPLRules *rules;
    GList *list = NULL;
    guint32 count, i;
    glong r;

    if (!tag_at (cts, "SLst", body))
    {
        set_corrupt (cts, _("iTunesDB corrupt: no SLst at offset %ld in file '%s'."), body, cts->filename);
        return NULL;
    }
    if (!seek_in (cts, body, 136))
        return NULL;
    rules = g_new0 (Itdb_SPLRules, 1);
    rules->rules_value_4 = rd->get32 (cts, body + 4);
    count = rd->get32 (cts, body + 8);
    rules->match_operator = rd->get32 (cts, body + 12);
    r = body + 136;
    for (i = 0; i < count; ++i)
    {
        Itdb_SPLRule *splr;
        guint32 length;
        ItdbSPLFieldType ft;

        if (!seek_in (cts, r, 56))
            goto drop;
        splr = g_new0 (Itdb_SPLRule, 1);
        list = g_list_prepend (list, splr);
        splr->field = rd->get32 (cts, r);
        splr->action = rd->get32 (cts, r + 4);
        if (!itdb_spl_action_known (splr->action))
            g_warning (_("Unknown smart rule action at %ld: %x. Trying to continue.\n"), r, splr->action);
        length = rd->get32 (cts, r + 52);
        if (!(length < G_MAXUINT - 2))
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "length < G_MAXUINT-2");
            goto drop;
        }
        ft = itdb_splr_get_field_type (splr);
        if (ft == ITDB_SPLFT_STRING)
        {
            if (!seek_in (cts, r + 56, length))
                goto drop;
            splr->string = utf16_to_utf8 (at (cts, r + 56), length, TRUE);
        }
        else
        {
            ItdbSPLActionType at_type;
            if (length != 0x44)
                g_warning (_("Length of smart playlist rule field (%d) not as expected. Trying to continue anyhow.\n"),
                           (gint) length);
            if (!seek_in (cts, r + 52, 72))
                goto drop;
            splr->fromvalue = rd->get64 (cts, r + 56);
            splr->fromdate = (gint64) rd->get64 (cts, r + 64);
            splr->fromunits = rd->get64 (cts, r + 72);
            splr->tovalue = rd->get64 (cts, r + 80);
            splr->todate = (gint64) rd->get64 (cts, r + 88);
            splr->tounits = rd->get64 (cts, r + 96);
            splr->rule_value_104 = rd->get32 (cts, r + 104);
            splr->rule_value_108 = rd->get32 (cts, r + 108);
            splr->rule_value_112 = rd->get32 (cts, r + 112);
            splr->rule_value_116 = rd->get32 (cts, r + 116);
            splr->rule_value_120 = rd->get32 (cts, r + 120);
            at_type = itdb_splr_get_action_type (splr);
            if (ft == ITDB_SPLFT_DATE
                && (at_type == ITDB_SPLAT_DATE || at_type == ITDB_SPLAT_RANGE_DATE))
            {
                Itdb_Device *dev = fimp->itdb->device;
                splr->fromvalue = (guint64) device_time_mac_to_time_t (dev, splr->fromvalue);
                splr->tovalue = (guint64) device_time_mac_to_time_t (dev, splr->tovalue);
            }
        }
        r += 56 + (glong) length;
    }
    rules->rules = g_list_reverse (list);
    return rules;

drop:
    g_list_free_full (list, (GDestroyNotify) itdb_splr_free);
    g_free (rules);
    return NULL;
}

void
mhod_data_clear (MHODData *mhod)
{
    if (!mhod->valid)
        return;
    switch (mhod->type)
    {
    case 17:
        itdb_chapterdata_free (mhod->data.chapterdata);
        break;
    case 50:
        g_free (mhod->data.splpref);
        break;
    case 51:
        splrules_free (mhod->data.splrules);
        break;
    case 52:
    case 100:
        break;
    default:
        g_free (mhod->data.string);
        break;
    }
    mhod->valid = FALSE;
}

MHODData
get_mhod (FImport *fimp, glong mhod_seek, guint32 *ml)
{
    MHODData result = { FALSE, -1, { NULL } };
    FContents *cts;
    guint32 header_len, total, type;
    glong body;

    g_return_val_if_fail (ml, result);
    *ml = (guint32) -1;
    g_return_val_if_fail (fimp && fimp->fcontents, result);
    cts = fimp->fcontents;
    g_return_val_if_fail (!cts->error, result);

    if (!tag_at (cts, "mhod", mhod_seek))
    {
        set_corrupt (cts, _("iTunesDB corrupt: no MHOD at offset %ld in file '%s'."), mhod_seek,
                     cts->filename);
        return result;
    }
    header_len = get32int (cts, mhod_seek + 4);
    total = get32int (cts, mhod_seek + 8);
    type = get32int (cts, mhod_seek + 12);
    if (cts->error || !seek_in (cts, mhod_seek, total))
        return result;
    body = mhod_seek + header_len;
    result.type = (gint32) type;

    if (is_string_mhod (type))
    {
        *ml = total;
        result.data.string = read_string_body (cts, body);
        result.valid = result.data.string != NULL;
        return result;
    }
    switch (type)
    {
    case 15:
    case 16:
    {
        guint32 xl = total - header_len;
        *ml = total;
        g_return_val_if_fail (xl < G_MAXUINT - 1, result);
        if (!seek_in (cts, body, xl))
            return result;
        result.data.string = g_strndup ((const gchar *) at (cts, body), xl);
        result.valid = TRUE;
        return result;
    }
    case 17:
        *ml = total;
        result.data.chapterdata = read_chapters (cts, body, mhod_seek + (glong) total);
        result.valid = result.data.chapterdata != NULL;
        return result;
    case 50:
        *ml = total;
        result.data.splpref = read_splpref (cts, body, total - header_len);
        result.valid = result.data.splpref != NULL;
        return result;
    case 51:
        *ml = total;
        result.data.splrules = read_splrules (fimp, body);
        result.valid = result.data.splrules != NULL;
        return result;
    case 52:
    case 100:
        *ml = total;
        result.data.position = get32int (cts, mhod_seek + 24);
        result.valid = !cts->error;
        return result;
    default:
        g_warning (_("Encountered unknown MHOD type (%d) while parsing the iTunesDB. Ignoring.\n\n"),
                   (gint) type);
        return result;
    }
}

/* ---- tracks -------------------------------------------------------------- */

static gchar **
track_string_field (Itdb_Track *track, guint32 type)
{
    switch (type)
    {
    case 1: return &track->title;
    case 2: return &track->device_path;
    case 3: return &track->album;
    case 4: return &track->artist;
    case 5: return &track->genre;
    case 6: return &track->filetype;
    case 8: return &track->comment;
    case 9: return &track->category;
    case 12: return &track->composer;
    case 13: return &track->grouping;
    case 14: return &track->description;
    case 15: return &track->podcast_url;
    case 16: return &track->podcast_rss;
    case 18: return &track->subtitle;
    case 19: return &track->tv_show;
    case 20: return &track->tv_episode;
    case 21: return &track->tv_network;
    case 22: return &track->album_artist;
    case 23: return &track->sort_artist;
    case 24: return &track->keywords;
    case 27: return &track->sort_title;
    case 28: return &track->sort_album;
    case 29: return &track->sort_album_artist;
    case 30: return &track->sort_composer;
    case 31: return &track->sort_tv_show;
    default: return NULL;
    }
}

/* Reads inside a header whose range was checked already: no second check,
 * no call through the reader table (these run for every field of every
 * track). */
static inline guint32
hdr32 (FContents *cts, glong seek)
{
    return cts->reversed ? itdb_be32 (at (cts, seek)) : itdb_le32 (at (cts, seek));
}

static inline guint16
hdr16 (FContents *cts, glong seek)
{
    return cts->reversed ? itdb_be16 (at (cts, seek)) : itdb_le16 (at (cts, seek));
}

static inline guint64
hdr64 (FContents *cts, glong seek)
{
    return cts->reversed ? itdb_be64 (at (cts, seek)) : itdb_le64 (at (cts, seek));
}

static inline float
hdr32f (FContents *cts, glong seek)
{
    union { guint32 i; float f; } u;
    u.i = hdr32 (cts, seek);
    return u.f;
}

#undef get8int
#undef get16int
#undef get32int
#undef get64int
#undef get32float
#define get8int(cts, seek) (*at ((cts), (seek)))
#define get16int(cts, seek) hdr16 ((cts), (seek))
#define get32int(cts, seek) hdr32 ((cts), (seek))
#define get64int(cts, seek) hdr64 ((cts), (seek))
#define get32float(cts, seek) hdr32f ((cts), (seek))

/* The caller has checked that the hl header bytes at p lie in the file. */
static void
read_mhit_fields (FContents *cts, Itdb_Device *dev, Itdb_Track *tr, glong p, guint32 hl)
{
    guint32 rate;

    tr->id = get32int (cts, p + 16);
    tr->visible = get32int (cts, p + 20);
    tr->filetype_marker = get32int (cts, p + 24);
    tr->type1 = get8int (cts, p + 28);
    tr->type2 = get8int (cts, p + 29);
    tr->compilation = get8int (cts, p + 30);
    tr->rating = get8int (cts, p + 31);
    tr->time_modified = device_time_mac_to_time_t (dev, get32int (cts, p + 32));
    tr->size = (gint32) get32int (cts, p + 36);
    tr->length_ms = (gint32) get32int (cts, p + 40);
    tr->track_number = (gint32) get32int (cts, p + 44);
    tr->track_count = (gint32) get32int (cts, p + 48);
    tr->year = (gint32) get32int (cts, p + 52);
    tr->bitrate = (gint32) get32int (cts, p + 56);
    rate = get32int (cts, p + 60);
    tr->samplerate = (guint16) (rate >> 16);
    tr->samplerate_low = (guint16) (rate & 0xffff);
    tr->volume = (gint32) get32int (cts, p + 64);
    tr->start_ms = get32int (cts, p + 68);
    tr->stop_ms = get32int (cts, p + 72);
    tr->soundcheck = get32int (cts, p + 76);
    tr->play_count = get32int (cts, p + 80);
    tr->play_count2 = get32int (cts, p + 84);
    tr->time_played_raw = get32int (cts, p + 88);
    tr->time_played = device_time_mac_to_time_t (dev, tr->time_played_raw);
    tr->disc_number = (gint32) get32int (cts, p + 92);
    tr->disc_count = (gint32) get32int (cts, p + 96);
    tr->drm_user_id = get32int (cts, p + 100);
    tr->time_added = device_time_mac_to_time_t (dev, get32int (cts, p + 104));
    tr->bookmark_ms = get32int (cts, p + 108);
    tr->persistent_id = get64int (cts, p + 112);
    tr->checked = get8int (cts, p + 120);
    tr->app_rating = get8int (cts, p + 121);
    tr->bpm = (gint16) get16int (cts, p + 122);
    tr->artwork_count = get16int (cts, p + 124);
    tr->filetype_flag = get16int (cts, p + 126);
    tr->artwork_size = get32int (cts, p + 128);
    tr->value_132 = get32int (cts, p + 132);
    tr->samplerate_float = get32float (cts, p + 136);
    tr->time_released = device_time_mac_to_time_t (dev, get32int (cts, p + 140));
    tr->filetype_code = get16int (cts, p + 144);
    tr->explicit_flag = get16int (cts, p + 146);
    tr->value_148 = get32int (cts, p + 148);
    tr->value_152 = get32int (cts, p + 152);
    if (hl >= 244)
    {
        tr->skip_count = get32int (cts, p + 156);
        tr->last_skipped = (guint32) device_time_mac_to_time_t (dev, get32int (cts, p + 160));
        tr->has_artwork = get8int (cts, p + 164);
        tr->skip_when_shuffling = get8int (cts, p + 165);
        tr->remember_playback_position = get8int (cts, p + 166);
        tr->flag_167 = get8int (cts, p + 167);
        tr->persistent_id2 = get64int (cts, p + 168);
        tr->lyrics_flag = get8int (cts, p + 176);
        tr->movie_flag = get8int (cts, p + 177);
        tr->unplayed_mark = get8int (cts, p + 178);
        tr->value_179 = get8int (cts, p + 179);
        tr->value_180 = get32int (cts, p + 180);
        tr->pregap = get32int (cts, p + 184);
        tr->sample_count = get64int (cts, p + 188);
        tr->value_196 = get32int (cts, p + 196);
        tr->postgap = get32int (cts, p + 200);
        tr->value_204 = get32int (cts, p + 204);
        tr->media_type = get32int (cts, p + 208);
        tr->season_number = get32int (cts, p + 212);
        tr->episode_number = get32int (cts, p + 216);
        tr->value_220 = get32int (cts, p + 220);
        tr->value_224 = get32int (cts, p + 224);
        tr->value_228 = get32int (cts, p + 228);
        tr->value_232 = get32int (cts, p + 232);
        tr->value_236 = get32int (cts, p + 236);
        tr->value_240 = get32int (cts, p + 240);
    }
    if (hl >= 328)
    {
        tr->value_244 = get32int (cts, p + 244);
        tr->gapless_data = get32int (cts, p + 248);
        tr->value_252 = get32int (cts, p + 252);
        tr->gapless_track_flag = get16int (cts, p + 256);
        tr->gapless_album_flag = get16int (cts, p + 258);
    }
    if (hl >= 388)
        tr->mhii_link = get32int (cts, p + 352);
}

#undef get8int
#undef get16int
#undef get32int
#undef get64int
#undef get32float
#define get8int(cts, seek) rd8 ((cts), (seek))
#define get16int(cts, seek) rd16 ((cts), (seek))
#define get32int(cts, seek) rd32 ((cts), (seek))
#define get64int(cts, seek) rd64 ((cts), (seek))

/* A string mhod's text as get_mhod reads it, appended to texts with its
 * NUL; FALSE when it is no valid text (cts->error tells a failed read). */
static gboolean
append_string_mhod (FContents *cts, glong seek, GString *texts)
{
    guint32 header_len = get32int (cts, seek + 4), total = get32int (cts, seek + 8);
    guint32 encoding, len;
    const guchar *p;
    glong body;

    if (cts->error || !seek_in (cts, seek, total))
        return FALSE;
    body = seek + header_len;
    encoding = get32int (cts, body);
    len = get32int (cts, body + 4);
    if (cts->error)
        return FALSE;
    g_return_val_if_fail (len < G_MAXUINT - 2, FALSE);
    if (!seek_in (cts, body + 16, len))
        return FALSE;
    p = at (cts, body + 16);
    if (encoding == 2)
    {
        if (memchr (p, 0, len) || !g_utf8_validate ((const gchar *) p, (gssize) len, NULL))
            return FALSE;
        g_string_append_len (texts, (const gchar *) p, (gssize) len);
        g_string_append_c (texts, '\0');
        return TRUE;
    }
    /* UTF-16 is little-endian in either kind of file. */
    return itdb_utf16_append_utf8 (texts, p, len, FALSE,
                                   ITDB_UTF16_NUL_ENDS | ITDB_UTF16_DROP_CUT_PAIR);
}

/* The string mhod types are below this. */
#define STRING_TYPES 32

/* Whether texts of the type repeat across tracks (an album's, an artist's,
 * a file type): those are kept once per parse. Titles, paths and the
 * texts of one episode are nearly always a track's own. */
static gboolean
text_repeats (guint32 type)
{
    switch (type)
    {
    case 3: case 4: case 5: case 6: case 9: case 12: case 13: case 19: case 21: case 22:
    case 23: case 24: case 28: case 29: case 30: case 31:
        return TRUE;
    default:
        return FALSE;
    }
}

/* Points the track's string fields at copies of texts (offsets[type], -1
 * for none) in the parse's store and makes the track one of its holders. */
static void
attach_track_texts (ItdbTextStore *store, Itdb_Track *track, const GString *texts,
                    const gssize *offsets)
{
    guint32 type;

    if (texts->len == 0)
        return;
    for (type = 0; type < STRING_TYPES; ++type)
        if (offsets[type] >= 0)
        {
            const gchar *text = texts->str + offsets[type];
            *track_string_field (track, type)
                = itdb_text_store_add (store, text, strlen (text),
                                       text_repeats (type) ? (gint) type : -1);
        }
    itdb_track_take_texts_internal (track, store);
}

/* Reads the mhods of a track from seek; returns where the last one ended.
 * The texts are gathered in texts (a buffer the parse reuses) and end in
 * the parse's text store. */
static glong
read_track_mhods (FImport *fimp, Itdb_Track *track, glong seek, guint32 count, GString *texts)
{
    FContents *cts = fimp->fcontents;
    gssize offsets[STRING_TYPES];
    guint32 i;

    for (i = 0; i < STRING_TYPES; ++i)
        offsets[i] = -1;
    g_string_truncate (texts, 0);
    for (i = 0; i < count; ++i)
    {
        guint32 total, type;
        if (tag_at (cts, "mhod", seek))
        {
            total = get32int (cts, seek + 8);
            type = get32int (cts, seek + 12);
            if (cts->error)
                break;
            if (total < MIN_HUNK_LEN)
            {
                set_corrupt (cts, _("iTunesDB corrupt: hunk length %u too small for hunk at %ld in file '%s'."),
                             total, seek, cts->filename);
                break;
            }
        }
        else
        {
            if (cts->error)
                break;
            /* An object that is not there: the next read leaves the file. */
            total = G_MAXUINT32;
            type = G_MAXUINT32;
        }

        if (is_string_mhod (type))
        {
            gsize start = texts->len;
            /* A later text of the same kind takes the earlier one's place. */
            if (append_string_mhod (cts, seek, texts))
                offsets[type] = (gssize) start;
            if (cts->error)
                break;
        }
        else if (type == 15 || type == 16 || type == 17 || type == 200 || type == 201
                 || type == 202 || type == 300)
        {
            guint32 ml;
            MHODData mhod = get_mhod (fimp, seek, &ml);
            if (cts->error)
            {
                mhod_data_clear (&mhod);
                break;
            }
            if (mhod.valid)
            {
                if (type == 17)
                {
                    itdb_chapterdata_free (track->chapterdata);
                    track->chapterdata = mhod.data.chapterdata;
                }
                else
                {
                    gchar **field = track_string_field (track, type);
                    if (field)
                    {
                        g_free (*field);
                        *field = mhod.data.string;
                    }
                    else
                        mhod_data_clear (&mhod);
                }
            }
        }
        seek += total;
    }
    /* A failed track keeps what it read, so that its free releases it. */
    attach_track_texts (fimp->texts, track, texts, offsets);
    return i < count ? -1 : seek;
}

static gboolean
parse_tracks (FImport *fimp, glong mhsd)
{
    FContents *cts = fimp->fcontents;
    Itdb_iTunesDB *itdb = fimp->itdb;
    glong mhlt, p;
    guint32 count, i;

    mhlt = find_next_a_in_b (cts, "mhlt", mhsd, mhsd);
    if (mhlt == -1)
    {
        set_corrupt (cts, _("iTunesDB corrupt: no section '%s' found in section '%s' starting at %ld."),
                     "mhlt", "mhsd", mhsd);
        return !fimport_failed (fimp);
    }
    count = get32int (cts, mhlt + 8);
    if (fimport_failed (fimp))
        return FALSE;
    if (!fimp->track_texts)
        fimp->track_texts = g_string_sized_new (1024);
    if (!fimp->texts)
        fimp->texts = itdb_text_store_new ();
    /* A list without tracks need not hold an mhit. */
    p = count ? find_next_a_in_b (cts, "mhit", mhsd, mhlt) : -1;
    if (fimport_failed (fimp))
        return FALSE;

    for (i = 0; i < count; ++i)
    {
        guint32 header_len, nmhods;
        Itdb_Track *track;

        if (p == -1 || !tag_at (cts, "mhit", p))
        {
            if (fimport_failed (fimp))
                return FALSE;
            g_warning (_("iTunesDB corrupt: number of tracks (mhit hunks) inconsistent. Trying to continue.\n"));
            break;
        }
        header_len = get32int (cts, p + 4);
        if (fimport_failed (fimp))
            return FALSE;
        if (header_len < 156)
        {
            set_corrupt (cts, _("header length of '%s' smaller than expected (%d < %d) at offset %ld in file '%s'."),
                         "mhit", (gint) header_len, 156, p, cts->filename);
            fimport_failed (fimp);
            return FALSE;
        }
        if (!seek_in (cts, p, header_len))
        {
            fimport_failed (fimp);
            return FALSE;
        }
        nmhods = get32int (cts, p + 12);

        track = itdb_track_new ();
        read_mhit_fields (cts, itdb->device, track, p, header_len);
        track->transferred = TRUE;
        p = read_track_mhods (fimp, track, p + header_len, nmhods, fimp->track_texts);
        playcounts_merge_next (fimp, track);
        fimp->parsed_tracks = g_list_prepend (fimp->parsed_tracks, track);
        if (p < 0 || fimport_failed (fimp))
            return FALSE;
    }

    itdb_track_add_parsed_internal (itdb, fimp->parsed_tracks);
    fimp->parsed_tracks = NULL;
    return TRUE;
}

/* ---- playlists ----------------------------------------------------------- */

typedef struct
{
    guint32 track_id;
    guint32 position;
} PosEntry;

static gint
pos_entry_compare (gconstpointer a, gconstpointer b)
{
    const PosEntry *pa = a, *pb = b;
    if (pa->position < pb->position)
        return -1;
    if (pa->position > pb->position)
        return 1;
    return 0;
}

static void
clear_pos_entries (FImport *fimp)
{
    if (fimp->pos_entries)
        g_array_set_size (fimp->pos_entries, 0);
}

/* The database's tracks by id, as itdb_track_id_tree_create gives them (of
 * equal ids the last in the list) but without a node per track: made once
 * per playlist section and looked up once per entry. */
static GHashTable *
tracks_by_id_new (Itdb_iTunesDB *itdb)
{
    GHashTable *table = g_hash_table_new (g_direct_hash, g_direct_equal);
    GList *gl;

    for (gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        if (!tr)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "tr");
            g_hash_table_destroy (table);
            return NULL;
        }
        g_hash_table_insert (table, GUINT_TO_POINTER (tr->id), tr);
    }
    return table;
}

/* Reads the mhip entries of pl starting at seek; FALSE on an error. */
static gboolean
read_playlist_entries (FImport *fimp, glong mhyp, glong seek, guint32 count)
{
    FContents *cts = fimp->fcontents;
    guint32 i;

    for (i = 0; i < count; ++i)
    {
        guint32 header_len, total, nmhods, track_id, j;
        gboolean have_pos = FALSE;
        glong ms;

        if (!tag_at (cts, "mhip", seek))
        {
            set_corrupt (cts, _("iTunesDB corrupt: number of mhip sections inconsistent in mhyp starting at %ld in file '%s'."),
                         mhyp, cts->filename);
            return FALSE;
        }
        header_len = get32int (cts, seek + 4);
        if (cts->error)
            return FALSE;
        if (header_len < 36)
        {
            set_corrupt (cts, _("header length of '%s' smaller than expected (%d < %d) at offset %ld in file '%s'."),
                         "mhip", (gint) header_len, 36, seek, cts->filename);
            return FALSE;
        }
        total = get32int (cts, seek + 8);
        nmhods = get32int (cts, seek + 12);
        track_id = get32int (cts, seek + 24);
        if (cts->error)
            return FALSE;
        if (total < header_len)
        {
            set_corrupt (cts, _("iTunesDB corrupt: hunk length %u too small for hunk at %ld in file '%s'."),
                         total, seek, cts->filename);
            return FALSE;
        }

        ms = seek + header_len;
        for (j = 0; j < nmhods; ++j)
        {
            guint32 mtotal;
            if (!has_tag (cts, "mhod", ms))
            {
                g_warning (_("Number of MHODs in mhip at %ld inconsistent in file '%s'."), seek,
                           cts->filename);
                break;
            }
            mtotal = get32int (cts, ms + 8);
            if (cts->error)
                return FALSE;
            if (mtotal < MIN_HUNK_LEN)
            {
                set_corrupt (cts, _("iTunesDB corrupt: hunk length %u too small for hunk at %ld in file '%s'."),
                             mtotal, ms, cts->filename);
                return FALSE;
            }
            if (!have_pos && get32int (cts, ms + 12) == 100)
            {
                guint32 ml;
                MHODData mhod = get_mhod (fimp, ms, &ml);
                if (cts->error)
                    return FALSE;
                if (mhod.valid)
                {
                    PosEntry pe = { track_id, mhod.data.position };
                    g_array_append_val (fimp->pos_entries, pe);
                    have_pos = TRUE;
                }
            }
            ms += mtotal;
        }
        if (nmhods > 0 && total == header_len)
            seek = ms;
        else
            seek += total;
    }
    return TRUE;
}

/* Reads the playlist at p; returns its total length, or 0 when the section
 * ends here (warning or error). */
static guint32
get_playlist (FImport *fimp, glong p)
{
    FContents *cts = fimp->fcontents;
    Itdb_iTunesDB *itdb = fimp->itdb;
    guint32 header_len, total, nmhods, nentries, i;
    Itdb_Playlist *pl;
    GArray *entries;
    glong seek;

    g_return_val_if_fail (fimp->tracks_by_id, 0);
    g_return_val_if_fail (fimp->pos_entries && fimp->pos_entries->len == 0, 0);

    if (p == -1 || !tag_at (cts, "mhyp", p))
    {
        if (!cts->error)
            g_warning (_("iTunesDB possibly corrupt: number of playlists (mhyp hunks) inconsistent. Trying to continue.\n"));
        return 0;
    }
    header_len = get32int (cts, p + 4);
    if (cts->error)
        return 0;
    if (header_len < 48)
    {
        set_corrupt (cts, _("header length of '%s' smaller than expected (%d < %d) at offset %ld in file '%s'."),
                     "mhyp", (gint) header_len, 48, p, cts->filename);
        return 0;
    }
    if (!seek_in (cts, p, header_len))
        return 0;
    total = get32int (cts, p + 8);
    nmhods = get32int (cts, p + 12);
    nentries = get32int (cts, p + 16);
    if (total < header_len)
    {
        set_corrupt (cts, _("iTunesDB corrupt: hunk length %u too small for hunk at %ld in file '%s'."),
                     total, p, cts->filename);
        return 0;
    }

    pl = itdb_playlist_new (NULL, FALSE);
    pl->item_count = (gint32) nentries;
    pl->type = get8int (cts, p + 20);
    pl->flag1 = get8int (cts, p + 21);
    pl->flag2 = get8int (cts, p + 22);
    pl->flag3 = get8int (cts, p + 23);
    pl->timestamp = device_time_mac_to_time_t (itdb->device, get32int (cts, p + 24));
    pl->id = get64int (cts, p + 28);
    pl->podcast_flag = get16int (cts, p + 42);
    pl->sort_order = get32int (cts, p + 44);
    pl->parent_id = get64int (cts, p + 48);
    if (header_len >= 108)
        pl->priv->header_value_80 = get16int (cts, p + 80);
    if (cts->error)
    {
        itdb_playlist_free (pl);
        return 0;
    }

    seek = p + header_len;
    for (i = 0; i < nmhods; ++i)
    {
        guint32 mtotal, mtype;
        if (!has_tag (cts, "mhod", seek))
        {
            g_warning (_("Number of MHODs in mhyp at %ld inconsistent in file '%s'."), p, cts->filename);
            break;
        }
        mtotal = get32int (cts, seek + 8);
        mtype = get32int (cts, seek + 12);
        if (cts->error)
            break;
        if (mtotal < MIN_HUNK_LEN)
        {
            set_corrupt (cts, _("iTunesDB corrupt: hunk length %u too small for hunk at %ld in file '%s'."),
                         mtotal, seek, cts->filename);
            break;
        }
        if (mtype == 1 || mtype == 50 || mtype == 51)
        {
            guint32 ml;
            MHODData mhod = get_mhod (fimp, seek, &ml);
            if (mhod.valid)
            {
                if (mtype == 1)
                {
                    g_free (pl->name);
                    pl->name = mhod.data.string;
                }
                else if (mtype == 50)
                {
                    pl->splpref = *mhod.data.splpref;
                    g_free (mhod.data.splpref);
                    pl->is_spl = TRUE;
                }
                else
                {
                    g_list_free_full (pl->splrules.rules, (GDestroyNotify) itdb_splr_free);
                    pl->splrules = *mhod.data.splrules;
                    g_free (mhod.data.splrules);
                    pl->is_spl = TRUE;
                }
            }
            if (cts->error)
                break;
        }
        seek += mtotal;
    }
    if (cts->error)
    {
        itdb_playlist_free (pl);
        return 0;
    }

    if (!pl->name)
    {
        if (itdb_playlist_is_mpl (pl))
            pl->name = g_strdup (_("Master-PL"));
        else if (itdb_playlist_is_podcasts (pl))
            pl->name = g_strdup (_("Podcasts"));
        else
            pl->name = g_strdup (_("Playlist"));
    }
    itdb_playlist_append_internal (itdb, pl, &fimp->appender);

    if (!read_playlist_entries (fimp, p, seek, nentries))
    {
        clear_pos_entries (fimp);
        return 0;
    }

    /* The members end in ascending position, equal positions in file order:
     * a stable sort of the entries (rarely needed, as files keep them in
     * order), then each member inserted at the front, from the last entry
     * back. */
    entries = fimp->pos_entries;
    for (i = 1; i < entries->len; ++i)
        if (g_array_index (entries, PosEntry, i - 1).position
            > g_array_index (entries, PosEntry, i).position)
        {
            g_array_sort (entries, pos_entry_compare);
            break;
        }
    for (i = entries->len; i > 0; --i)
    {
        const PosEntry *pe = &g_array_index (entries, PosEntry, i - 1);
        Itdb_Track *track = g_hash_table_lookup (fimp->tracks_by_id, GUINT_TO_POINTER (pe->track_id));
        if (track)
            itdb_playlist_add_track (pl, track, 0);
        else if (pl->podcast_flag == 0)
            g_warning (_("Itdb_Track ID '%d' not found.\n"), (gint) pe->track_id);
    }
    clear_pos_entries (fimp);
    return total;
}

gboolean
parse_playlists (FImport *fimp, glong mhsd_seek)
{
    FContents *cts;
    guint32 section_type, count, i;
    glong mhlp, p;

    g_return_val_if_fail (fimp && fimp->itdb && fimp->fcontents, FALSE);
    cts = fimp->fcontents;
    section_type = get32int (cts, mhsd_seek + 12);
    if (fimport_failed (fimp))
        return FALSE;
    mhlp = find_next_a_in_b (cts, "mhlp", mhsd_seek, mhsd_seek);
    if (mhlp == -1)
    {
        set_corrupt (cts, _("iTunesDB corrupt: no section '%s' found in section '%s' starting at %ld."),
                     "mhlp", "mhsd", mhsd_seek);
        fimport_failed (fimp);
        return FALSE;
    }
    count = get32int (cts, mhlp + 8);
    if (fimport_failed (fimp))
        return FALSE;
    fimp->tracks_by_id = tracks_by_id_new (fimp->itdb);
    if (!fimp->pos_entries)
        fimp->pos_entries = g_array_new (FALSE, FALSE, sizeof (PosEntry));
    /* One walk of the list instead of one per playlist. */
    itdb_playlist_appender_init (&fimp->appender, section_type == 5
                                 ? &fimp->itdb->priv->type5_playlists
                                 : &fimp->itdb->playlists);
    p = count ? find_next_a_in_b (cts, "mhyp", mhsd_seek, mhlp) : -1;
    for (i = 0; i < count && !cts->error; ++i)
    {
        guint32 total = get_playlist (fimp, p);
        if (total == 0)
            break;
        p += total;
    }
    itdb_playlist_appender_clear (&fimp->appender);
    if (fimp->tracks_by_id)
        g_hash_table_destroy (fimp->tracks_by_id);
    fimp->tracks_by_id = NULL;
    return !fimport_failed (fimp);
}

static void
parse_genius (FImport *fimp, glong mhsd)
{
    FContents *cts = fimp->fcontents;
    guint32 h, t;
    gint32 len;

    h = get32int (cts, mhsd + 4);
    t = get32int (cts, mhsd + 8);
    if (fimport_failed (fimp))
        return;
    len = (gint32) (t - h);
    /* Only text that lies in the file is taken; nothing is allocated first. */
    if (len < 0 || !in_range (cts, mhsd + (glong) h, len))
        return;
    fimp->itdb->priv->genius_string = g_malloc0 ((gsize) len + 1);
    memcpy (fimp->itdb->priv->genius_string, at (cts, mhsd + (glong) h), (gsize) len);
}

/* ---- the open ------------------------------------------------------------ */

/* A database header value: 0 where the header is too short to hold it, as
 * the bytes past its own length belong to the next record. */
static guint64
header_value (FContents *cts, guint32 header_len, glong seek, int size)
{
    if ((guint64) seek + (guint64) size > header_len || !in_range (cts, seek, size))
        return 0;
    switch (size)
    {
    case 2: return get16int (cts, seek);
    case 4: return get32int (cts, seek);
    default: return get64int (cts, seek);
    }
}

static void
fimport_free (FImport *fimp)
{
    fcontents_free (fimp->fcontents);
    if (fimp->pos_entries)
        g_array_free (fimp->pos_entries, TRUE);
    if (fimp->track_texts)
        g_string_free (fimp->track_texts, TRUE);
    if (fimp->texts)
    {
        itdb_text_store_end_parse (fimp->texts);
        itdb_text_store_unref (fimp->texts);
    }
    g_list_free_full (fimp->parsed_tracks, (GDestroyNotify) itdb_track_free);
    playcounts_clear (fimp);
    if (fimp->tracks_by_id)
        g_hash_table_destroy (fimp->tracks_by_id);
    g_clear_error (&fimp->error);
    g_free (fimp);
}

/* Hands the parse's error to the caller and frees the parse state. */
static gboolean
parse_finish (FImport *fimp, GError **error, gboolean result)
{
    if (fimp->error)
    {
        g_propagate_error (error, fimp->error);
        fimp->error = NULL;
    }
    fimport_free (fimp);
    return result;
}

static gboolean
parse_fail (FImport *fimp, GError **error)
{
    /* A step may fail without saying why; the caller shows the error's text. */
    if (!fimport_failed (fimp))
        g_set_error (&fimp->error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT,
                     _("iTunesDB '%s' could not be read."), fimp->fcontents->filename);
    return parse_finish (fimp, error, FALSE);
}

gboolean
itdb_parse_internal (Itdb_iTunesDB *itdb, gboolean compressed, GError **error, gpointer user_data)
{
    FImport *fimp;
    FContents *cts;
    glong mhsd_1, mhsd_2, mhsd_3, mhsd_5, mhsd_9;
    guint32 header_len;
    Itdb_iTunesDB_Private *priv;

    g_return_val_if_fail (itdb, FALSE);
    g_return_val_if_fail (itdb->filename, FALSE);

    fimp = g_new0 (FImport, 1);
    fimp->itdb = itdb;
    fimp->fcontents = fcontents_read (itdb->filename, error);
    if (!fimp->fcontents)
    {
        g_free (fimp);
        return FALSE;
    }
    cts = fimp->fcontents;

    itdb_hash72_extract_hash_info (itdb->device, (guchar *) cts->contents, cts->length);

    if (!playcounts_init (fimp))
        return parse_fail (fimp, error);

    if (!tag_at (cts, "mhbd", 0))
    {
        fcontents_set_reversed (cts, TRUE);
        if (!tag_at (cts, "mhbd", 0))
        {
            set_corrupt (cts, _("Not a iTunesDB: '%s' (missing mhdb header)."), cts->filename);
            return parse_fail (fimp, error);
        }
    }

    if (compressed && !itdb_zlib_check_decompress_fimp (fimp))
        return parse_fail (fimp, error);
    cts = fimp->fcontents;

    mhsd_1 = find_mhsd_by_type (cts, 1);
    mhsd_2 = find_mhsd_by_type (cts, 2);
    mhsd_3 = find_mhsd_by_type (cts, 3);
    mhsd_5 = find_mhsd_by_type (cts, 5);
    mhsd_9 = find_mhsd_by_type (cts, 9);
    if (fimport_failed (fimp))
        return parse_fail (fimp, error);

    header_len = get32int (cts, 4);
    if (fimport_failed (fimp))
        return parse_fail (fimp, error);
    priv = itdb->priv;
    itdb->version = (guint32) header_value (cts, header_len, 16, 4);
    itdb->id = header_value (cts, header_len, 24, 8);
    priv->value_32 = (guint16) header_value (cts, header_len, 32, 2);
    priv->value_34 = (guint16) header_value (cts, header_len, 34, 2);
    priv->value_36 = header_value (cts, header_len, 36, 8);
    priv->value_70 = (guint16) header_value (cts, header_len, 70, 2);
    priv->id2 = header_value (cts, header_len, 72, 8);
    priv->value_80 = (gint32) header_value (cts, header_len, 80, 4);
    priv->value_84 = (gint32) header_value (cts, header_len, 84, 4);
    itdb->value_108 = (gint32) header_value (cts, header_len, 108, 4);
    priv->value_160 = (gint16) header_value (cts, header_len, 160, 2);
    priv->value_162 = (gint16) header_value (cts, header_len, 162, 2);
    priv->value_164 = (gint16) header_value (cts, header_len, 164, 2);
    priv->value_166 = (gint16) header_value (cts, header_len, 166, 2);
    priv->value_168 = (gint16) header_value (cts, header_len, 168, 2);
    if (priv->value_168 != 0)
        g_warning (_("Unknown value for 0xa8 in header: should be 0 for uncompressed, is %d.\n"),
                   priv->value_168);

    if (mhsd_1 == -1)
    {
        set_corrupt (cts, _("iTunesDB '%s' corrupt: Could not find tracklist (no mhsd type 1 section found)"),
                     cts->filename);
        return parse_fail (fimp, error);
    }

    if (itdb->device)
        itdb->device->byte_order = cts->reversed ? 4321 : 1234;

    if (!parse_tracks (fimp, mhsd_1))
        return parse_fail (fimp, error);

    if (mhsd_3 != -1)
        parse_playlists (fimp, mhsd_3);
    else if (mhsd_2 != -1)
        parse_playlists (fimp, mhsd_2);
    else
    {
        set_corrupt (cts, _("iTunesDB '%s' corrupt: Could not find playlists (no mhsd type 2 or type 3 sections found)"),
                     cts->filename);
        return parse_fail (fimp, error);
    }
    /* The playlists read before an error are kept; nothing after it is read. */
    if (!fimp->error && mhsd_5 != -1)
        parse_playlists (fimp, mhsd_5);
    if (!fimp->error && mhsd_9 != -1)
        parse_genius (fimp, mhsd_9);
    if (!fimp->error)
        read_OTG_playlists (fimp);
    fimport_failed (fimp);

    if (user_data)
    {
        ItdbPurchasedReaderFunc reader = itdb_get_purchased_reader ();
        if (reader)
            reader (itdb, user_data, fimp->playcounts_table);
    }
    if (fimp->playcounts_table)
    {
        g_hash_table_destroy (fimp->playcounts_table);
        fimp->playcounts_table = NULL;
    }

    return parse_finish (fimp, error, TRUE);
}

/* ---- public interface ---------------------------------------------------- */

guint64
itdb_random_guint64 (void)
{
    guint64 high = g_random_int ();
    guint64 low = g_random_int ();
    return high << 32 | low;
}

Itdb_iTunesDB *
itdb_new (void)
{
    Itdb_iTunesDB *itdb = g_new0 (Itdb_iTunesDB, 1);
    itdb->device = itdb_device_new ();
    itdb->priv = g_new0 (Itdb_iTunesDB_Private, 1);
    itdb->version = 0x13;
    itdb->id = itdb_random_guint64 ();
    itdb->priv->value_32 = 1;
    itdb->priv->value_70 = 0x656e;
    itdb->priv->id2 = itdb_random_guint64 ();
    return itdb;
}

void
itdb_free (Itdb_iTunesDB *itdb)
{
    if (!itdb)
        return;
    g_list_free_full (itdb->playlists, (GDestroyNotify) itdb_playlist_free);
    itdb->playlists = NULL;
    if (itdb->priv)
    {
        g_list_free_full (itdb->priv->type5_playlists, (GDestroyNotify) itdb_playlist_free);
        g_free (itdb->priv->genius_string);
    }
    g_list_free_full (itdb->tracks, (GDestroyNotify) itdb_track_free);
    g_free (itdb->filename);
    itdb_device_free (itdb->device);
    if (itdb->userdata && itdb->userdata_destroy)
        itdb->userdata_destroy (itdb->userdata);
    g_free (itdb->priv);
    g_free (itdb);
}

Itdb_iTunesDB *
itdb_duplicate (Itdb_iTunesDB *itdb)
{
    g_return_val_if_fail (itdb, NULL);
    g_critical ("file %s: line %d (%s): should not be reached", "itdb_itunesdb.c", __LINE__, G_STRFUNC);
    return NULL;
}

void
itdb_set_mountpoint (Itdb_iTunesDB *itdb, const gchar *mountpoint)
{
    g_return_if_fail (itdb);
    g_return_if_fail (itdb->device);
    itdb_device_set_mountpoint (itdb->device, mountpoint);
    itdb->device->musicdirs = 0;
}

Itdb_iTunesDB *
itdb_parse (const gchar *mountpoint, GError **error, const gchar *serial_number,
            const gchar *model_number, const gchar *fallback_model, const gchar *sysinfo_key,
            gpointer user_data)
{
    gchar *filename;
    gboolean compressed = FALSE;
    Itdb_iTunesDB *itdb;

    g_return_val_if_fail (mountpoint, NULL);

    filename = itdb_get_itunescdb_path (mountpoint);
    if (filename)
        compressed = TRUE;
    else
        filename = itdb_get_itunesdb_path (mountpoint);
    if (!filename)
    {
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND,
                     _("Couldn't find an iPod database on %s."), mountpoint);
        return NULL;
    }

    itdb = itdb_new ();
    itdb->device->serial_number = serial_number;
    itdb->device->model_number = model_number;
    itdb->device->fallback_model = fallback_model;
    itdb->device->sysinfo_key = sysinfo_key;
    itdb_set_mountpoint (itdb, mountpoint);
    itdb->filename = filename;

    if (!itdb_parse_internal (itdb, compressed, error, user_data))
    {
        itdb_free (itdb);
        return NULL;
    }
    ipod_parse_artwork_db (itdb);
    return itdb;
}

Itdb_iTunesDB *
itdb_parse_file (const gchar *filename, GError **error)
{
    Itdb_iTunesDB *itdb;

    g_return_val_if_fail (filename, NULL);
    itdb = itdb_new ();
    itdb->filename = g_strdup (filename);
    if (!itdb_parse_internal (itdb, FALSE, error, NULL))
    {
        itdb_free (itdb);
        return NULL;
    }
    return itdb;
}

guint32
itdb_playlists_number (Itdb_iTunesDB *itdb)
{
    g_return_val_if_fail (itdb, 0);
    return g_list_length (itdb->playlists);
}

guint32
itdb_tracks_number (Itdb_iTunesDB *itdb)
{
    g_return_val_if_fail (itdb, 0);
    return g_list_length (itdb->tracks);
}

guint32
itdb_tracks_number_nontransferred (Itdb_iTunesDB *itdb)
{
    guint32 n = 0;
    GList *gl;

    g_return_val_if_fail (itdb, 0);
    for (gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        g_return_val_if_fail (track, 0);
        if (!track->transferred)
            ++n;
    }
    return n;
}

gboolean
itdb_write_file (Itdb_iTunesDB *itdb, const gchar *filename, GError **error)
{
    g_return_val_if_fail (itdb, FALSE);
    return itdb_write_file_internal (itdb, filename, error);
}
