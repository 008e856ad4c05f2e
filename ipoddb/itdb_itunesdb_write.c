/* Writer of a device's music database: the records are assembled in one
 * buffer in the device's byte order, compressed and signed; the side files
 * are staged under temporary names and put in place only once the database
 * itself is written, so that a failure leaves the device as it was. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <glib/gstdio.h>

#include "itdb_itunesdb_write.h"
#include "itdb_write_private.h"
#include "itdb_device.h"
#include "itdb_paths.h"
#include "itdb_playlist.h"
#include "itdb_tzinfo.h"
#include "itdb_zlib.h"
#include "itdb_hash72.h"

/* The sizes are the byte counts that mk_mhbd, mk_list_header and mk_mhsd really put, tag included.
   mk_mhsd writes four 4-byte fields and 96 - 16 = 80 zeros. A new header field must therefore take
   its bytes from the zero padding, or the size and the contents no longer agree. */
#define MHBD_HEADER_SIZE 244
#define LIST_HEADER_SIZE 92
#define MHSD_HEADER_SIZE 96
/* Numbering of tracks restarts here on each write. The podcast groups and their entries continue
   from the same counter after the last track, so their ids cannot collide with track ids. */
#define FIRST_TRACK_ID 52

/* ---- export state -------------------------------------------------------- */

static gboolean
text_equal (const gchar *a, const gchar *b)
{
    /* A null text equals another null but not an empty string. */
    if (!a || !b)
        return a == b;
    return strcmp (a, b) == 0;
}

static guint
text_hash (const gchar *text)
{
    /* Null hashes to 0, which keeps the hash in step with text_equal, where two nulls are equal. */
    return text ? g_str_hash (text) : 0;
}

/* Only the album name is hashed, though album_equal compares more fields. That is enough, because
   equal keys must have the same album. Albums of one name by different artists share a bucket and
   are told apart by album_equal. */
static guint
album_hash (gconstpointer p)
{
    return text_hash (((const Itdb_Track *) p)->album);
}

/* Decides which tracks share one album entry. The show and the album name must match, then the
   album artist if both tracks have one, otherwise the track artist. Two tracks of a compilation
   with the album artist "Various" thus fall together even when their artists differ. */
static gboolean
album_equal (gconstpointer pa, gconstpointer pb)
{
    const Itdb_Track *a = pa, *b = pb;
    if (!text_equal (a->tv_show, b->tv_show) || !text_equal (a->album, b->album))
        return FALSE;
    if (a->album_artist && b->album_artist)
        return text_equal (a->album_artist, b->album_artist);
    return text_equal (a->artist, b->artist);
}

/* Artists and composers are keyed by the one text, compared byte by byte, so "Abc" and "abc"
   become two entries. */
static guint artist_hash (gconstpointer p) { return text_hash (((const Itdb_Track *) p)->artist); }
static gboolean artist_equal (gconstpointer a, gconstpointer b) { return text_equal (((const Itdb_Track *) a)->artist, ((const Itdb_Track *) b)->artist); }
static guint composer_hash (gconstpointer p) { return text_hash (((const Itdb_Track *) p)->composer); }
static gboolean composer_equal (gconstpointer a, gconstpointer b) { return text_equal (((const Itdb_Track *) a)->composer, ((const Itdb_Track *) b)->composer); }

/* Sets up the state of one write. The database is borrowed, and the buffer's byte order is fixed
   here from the device, so the device's byte_order must be settled before this call. The id tables
   stay null until prepare_itdb_for_write makes them. */
FExport *
fexport_new (Itdb_iTunesDB *itdb, const gchar *filename)
{
    FExport *fexp = g_new0 (FExport, 1);
    fexp->itdb = itdb;
    fexp->wcontents = wcontents_new (filename,
                                     itdb->device && itdb->device->byte_order == ITDB_BYTE_ORDER_BIG_ENDIAN);
    return fexp;
}

/* Removes the staged side files: the write did not finish. */
static void
fexport_discard_staged (FExport *fexp)
{
    /* The staged files have to go before the directory, since rmdir removes only an empty one. */
    g_clear_pointer (&fexp->staged, g_ptr_array_unref);
    if (fexp->created_dir)
    {
        g_rmdir (fexp->created_dir);
        g_clear_pointer (&fexp->created_dir, g_free);
    }
}

/* Runs after success and failure alike. After commit_staged both staged and created_dir are null,
   so nothing that was put in place is removed here. The tables free their id entries but not their
   keys, which are tracks that belong to the database. */
void
fexport_free (FExport *fexp)
{
    if (!fexp)
        return;
    fexport_discard_staged (fexp);
    wcontents_free (fexp->wcontents);
    if (fexp->albums)
        g_hash_table_destroy (fexp->albums);
    if (fexp->artists)
        g_hash_table_destroy (fexp->artists);
    if (fexp->composers)
        g_hash_table_destroy (fexp->composers);
    g_clear_error (&fexp->error);
    g_free (fexp);
}

/* These read the ids that prepare_itdb_for_write handed out. 0 means that the track has no such
   text or has not been prepared; real ids start at 1. */
guint32 writer_album_id (const Itdb_Track *track) { return track->priv ? track->priv->album_id : 0; }
guint32 writer_artist_id (const Itdb_Track *track) { return track->priv ? track->priv->artist_id : 0; }
guint32 writer_composer_id (const Itdb_Track *track) { return track->priv ? track->priv->composer_id : 0; }

/* Returns the id of the entry that matches the track, making it on first sight. Tracks with the
   artists X, Y, X get the ids 1, 2, 1. The first track with a given text becomes the key and is
   only borrowed, so its texts must not change while the table is in use. */
static guint32
entry_id (GHashTable *table, Itdb_Track *track)
{
    AlbumArtistId *entry = g_hash_table_lookup (table, track);
    if (entry)
        return entry->id;
    entry = g_new (AlbumArtistId, 1);
    /* The size is read before the insertion, so ids run 1, 2, 3 without gaps and 0 stays free for
       "none". */
    entry->id = g_hash_table_size (table) + 1;
    entry->dbid = itdb_random_guint64 ();
    g_hash_table_insert (table, track, entry);
    return entry->id;
}

/* Looks at the first playlist alone: a master playlist further down the list is not found. */
static Itdb_Playlist *
find_mpl (Itdb_iTunesDB *itdb)
{
    Itdb_Playlist *pl = itdb->playlists ? itdb->playlists->data : NULL;
    return pl && itdb_playlist_is_mpl (pl) ? pl : NULL;
}

/* Keeps an error that is already set, so the first cause survives. A caller that wants its own
   message must clear the error first, as the SECTION macro does. */
static void
set_corrupt (FExport *fexp, const gchar *message)
{
    if (!fexp->error)
        g_set_error_literal (&fexp->error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_ITDB_CORRUPT, message);
}

/* Brings the database into the state that the record writers rely on: tracks in their final order,
   ids assigned and the entry tables filled. It changes the database itself, not a copy. A missing
   master playlist gives a warning and leaves the track order alone. FALSE is returned with
   fexp->error set. */
gboolean
prepare_itdb_for_write (FExport *fexp)
{
    Itdb_iTunesDB *itdb;
    Itdb_Playlist *mpl;
    GList *gl;

    g_return_val_if_fail (fexp && fexp->itdb, FALSE);
    itdb = fexp->itdb;

    /* Checked before anything is changed, because the later loops read each track without a test
       of their own. */
    for (gl = itdb->tracks; gl; gl = gl->next)
        if (!gl->data)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "track");
            set_corrupt (fexp, _("Error writing list of tracks (mhsd type 1)"));
            return FALSE;
        }

    mpl = find_mpl (itdb);
    if (!mpl)
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "mpl");
    else
    {
        /* Track order: the master playlist's members first, in its order.
         * Every member is checked before the list is touched, through a
         * table of the links instead of a search per member. */
        GHashTable *links = g_hash_table_new (g_direct_hash, g_direct_equal);
        GHashTable *seen = g_hash_table_new (g_direct_hash, g_direct_equal);
        gboolean ok = TRUE;

        /* Maps a track to its list node, so that the checks and the moves below cost one lookup
           per member instead of a walk through the list. */
        for (gl = itdb->tracks; gl; gl = gl->next)
            g_hash_table_insert (links, gl->data, gl);
        for (gl = mpl->members; gl && ok; gl = gl->next)
        {
            if (!gl->data)
            {
                g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "track");
                ok = FALSE;
            }
            else if (!g_hash_table_contains (links, gl->data))
            {
                /* A member outside the track list would get no id in this write, and its playlist
                   entry would point at no written track. */
                g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "link");
                ok = FALSE;
            }
        }
        if (!ok)
        {
            g_hash_table_destroy (links);
            g_hash_table_destroy (seen);
            set_corrupt (fexp, _("Error writing list of tracks (mhsd type 1)"));
            return FALSE;
        }
        /* Walking from the last member, each found link moves to the front;
         * a track listed twice ends where its first listing puts it. */
        for (gl = g_list_last (mpl->members); gl; gl = gl->prev)
        {
            GList *link = g_hash_table_lookup (links, gl->data);
            /* Unlinking a known node and joining a one-node list in front both take constant time,
               so the reordering stays linear in the number of members. The node itself is reused,
               so the pointers in links remain valid. */
            itdb->tracks = g_list_remove_link (itdb->tracks, link);
            itdb->tracks = g_list_concat (link, itdb->tracks);
        }
        g_hash_table_destroy (links);
        g_hash_table_destroy (seen);
    }

    fexp->next_id = FIRST_TRACK_ID;
    /* The values are freed with the table; the keys get no destroy function because the tracks are
       borrowed. */
    if (!fexp->albums)
        fexp->albums = g_hash_table_new_full (album_hash, album_equal, NULL, g_free);
    if (!fexp->artists)
        fexp->artists = g_hash_table_new_full (artist_hash, artist_equal, NULL, g_free);
    if (!fexp->composers)
        fexp->composers = g_hash_table_new_full (composer_hash, composer_equal, NULL, g_free);

    /* This has to follow the reordering, so that ids rise in the order in which the tracks are
       written. Three tracks get 52, 53 and 54, and next_id is left at 55 for the podcast groups. */
    for (gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        if (!track->priv)
            track->priv = g_new0 (Itdb_Track_Private, 1);
        track->id = (guint32) fexp->next_id++;
        track->priv->album_id = track->album ? entry_id (fexp->albums, track) : 0;
        track->priv->artist_id = track->artist ? entry_id (fexp->artists, track) : 0;
        track->priv->composer_id = track->composer ? entry_id (fexp->composers, track) : 0;
    }
    for (gl = itdb->playlists; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        g_return_val_if_fail (pl, TRUE);
        pl->item_count = (gint32) itdb_playlist_tracks_number (pl);
    }
    return TRUE;
}

/* ---- records ------------------------------------------------------------- */

static guint32
mac_time (FExport *fexp, gint64 t)
{
    return (guint32) device_time_time_t_to_mac (fexp->itdb->device, t);
}

/* Starts a section. The -1 stands in for the total length, which fix_length fills in from the
   section's start once the body has been written. */
static void
mk_mhsd (FExport *fexp, guint32 type)
{
    WContents *cts = fexp->wcontents;
    put_header (cts, "mhsd");
    put32int (cts, MHSD_HEADER_SIZE);
    put32int (cts, (guint32) -1);
    put32int (cts, type);
    put_zeros (cts, MHSD_HEADER_SIZE - 16);
}

/* Unlike the other records, a list header holds a count of its items where they hold a total
   length. The count sits at offset 8, and write_mhsd_playlists patches it there. */
static void
mk_list_header (FExport *fexp, const gchar *tag, guint32 count)
{
    WContents *cts = fexp->wcontents;
    put_header (cts, tag);
    put32int (cts, LIST_HEADER_SIZE);
    put32int (cts, count);
    put_zeros (cts, LIST_HEADER_SIZE - 12);
}

/* Writes the file header. It must be the first thing in the buffer, because write_database patches
   the total length at the absolute offset 8. The section count passed in has to match what
   write_sections puts out. */
static void
mk_mhbd (FExport *fexp, guint32 sections)
{
    WContents *cts = fexp->wcontents;
    Itdb_iTunesDB *itdb = fexp->itdb;
    Itdb_iTunesDB_Private *priv = itdb->priv;
    ItdbChecksumType checksum = itdb_device_get_checksum_type (itdb->device);

    put_header (cts, "mhbd");
    put32int (cts, MHBD_HEADER_SIZE);
    put32int (cts, (guint32) -1);
    put32int (cts, itdb_device_supports_sqlite_db (itdb->device) ? 2 : 1);
    /* The version is also stored in the database, so the record in memory agrees with the file. */
    itdb->version = 48;
    put32int (cts, itdb->version);
    put32int (cts, sections);
    put64int (cts, itdb->id);
    put16int (cts, priv->value_32);
    put16int (cts, priv->value_34);
    put64int (cts, priv->value_36);
    put32int (cts, 0);
    put16int (cts, 0);          /* 48: signing scheme, set by the signer */
    put_zeros (cts, 20);
    put16int (cts, priv->value_70);
    put64int (cts, priv->id2);
    put32int (cts, (guint32) priv->value_80);
    put32int (cts, (guint32) priv->value_84);
    put_zeros (cts, 20);        /* 88: hash58 */
    put32int (cts, (guint32) itdb->value_108);
    /* The code for the checksum kind is stored before signing: 2 for hash72, 4 for hashAB and 0
       for the others. */
    put16int (cts, checksum == ITDB_CHECKSUM_HASH72 ? 2 : checksum == ITDB_CHECKSUM_HASHAB ? 4 : 0);
    put16int (cts, 0);
    put_zeros (cts, 44);
    put16int (cts, (guint16) priv->value_160);
    put16int (cts, (guint16) priv->value_162);
    put16int (cts, (guint16) priv->value_164);
    put16int (cts, (guint16) priv->value_166);
    put16int (cts, (guint16) priv->value_168);
    put8int (cts, 0);
    put8int (cts, 0);
    put_zeros (cts, 72);
}

/* UTF-16 units of a UTF-8 text (host order), or null for invalid text. */
static gunichar2 *
to_utf16 (const gchar *text, glong *units)
{
    gunichar2 *u = g_utf8_to_utf16 (text, -1, NULL, units, NULL);
    if (!u)
        *units = 0;
    return u;
}

/* The byte order is a parameter of its own, because chapter titles and smart playlist rules use
   big-endian units whatever the order of the file is. */
static void
put_utf16 (WContents *cts, const gunichar2 *u, glong units, gboolean big_endian)
{
    guchar *b = wcontents_append (cts, (gsize) units * 2);
    for (glong i = 0; i < units; ++i)
        store16 (b + 2 * i, u[i], big_endian);
}

/* Writes the chapter tree: three header words in file order, then a "sean" atom that holds one
   "chap" per chapter and a closing "hedr". The atoms use the opposite byte order to the file,
   hence the put32_other calls and the tags spelled backwards in a reversed buffer. */
static void
put_chapter_atoms (WContents *cts, const Itdb_Chapterdata *cd)
{
    guint64 sean;
    GList *gl;

    put32int (cts, cd->header_0);
    put32int (cts, cd->header_4);
    put32int (cts, cd->header_8);
    /* Remembered because the atom's size, written as -1 below, is known only after the last child. */
    sean = cts->pos;
    put32_other (cts, (guint32) -1);
    put_data (cts, cts->reversed ? "naes" : "sean", 4);
    put32_other (cts, 1);
    /* The count of children includes the "hedr" atom, hence the + 1. */
    put32_other (cts, g_list_length (cd->chapters) + 1);
    put32_other (cts, 0);
    for (gl = cd->chapters; gl; gl = gl->next)
    {
        const Itdb_Chapter *ch = gl->data;
        glong units = 0;
        gunichar2 *u = to_utf16 (ch->chaptertitle ? ch->chaptertitle : "", &units);
        /* The title's length field has 16 bits, so a longer title is cut to 65535 units. The cut
           comes before the sizes are computed, which keeps them in agreement with the text that is
           written. */
        units = MIN (units, G_MAXUINT16);
        /* 42 is 20 bytes of "chap" fields plus 22 bytes of "name" fields. The title "Hi" has 2
           units, so "chap" is 46 bytes long and the "name" atom inside it 26. */
        put32_other (cts, (guint32) (42 + 2 * units));
        put_data (cts, cts->reversed ? "pahc" : "chap", 4);
        put32_other (cts, ch->startpos);
        put32_other (cts, 1);
        put32_other (cts, 0);
        put32_other (cts, (guint32) (22 + 2 * units));
        put_data (cts, cts->reversed ? "eman" : "name", 4);
        put32_other (cts, 1);
        put_zeros (cts, 8);
        put16_other (cts, (guint16) units);
        put_utf16 (cts, u, units, TRUE);
        g_free (u);
    }
    put32_other (cts, 28);
    put_data (cts, cts->reversed ? "rdeh" : "hedr", 4);
    put32_other (cts, 1);
    put32_other (cts, 0);
    put_zeros (cts, 8);
    put32_other (cts, 1);
    /* The "sean" size counts from its own start. */
    {
        guchar b[4];
        /* One chapter titled "Hi" gives 20 + 46 + 28 = 94. The bytes are laid out by hand in the
           atoms' order: low byte first in a reversed buffer, high byte first otherwise. */
        guint32 size = (guint32) (cts->pos - sean);
        for (int i = 0; i < 4; ++i)
            b[i] = (guchar) (cts->reversed ? size >> (8 * i) : size >> (8 * (3 - i)));
        put_data_seek (cts, b, 4, sean);
    }
}

/* Builds the same bytes as the body of a type 17 record, without its mhod header, in a temporary
   buffer. The caller owns the returned array; null chapter data gives null. */
GByteArray *
itdb_chapterdata_to_bytes (const Itdb_Chapterdata *chapterdata, gboolean reversed)
{
    WContents *cts;
    GByteArray *bytes;

    g_return_val_if_fail (chapterdata, NULL);
    cts = wcontents_new ("", reversed);
    put_chapter_atoms (cts, chapterdata);
    bytes = g_byte_array_sized_new ((guint) cts->pos);
    g_byte_array_append (bytes, (const guint8 *) cts->contents, (guint) cts->pos);
    wcontents_free (cts);
    return bytes;
}

/* Lists the types that carry the 16-byte string head written by mk_text_mhod. Types 15 and 16 are
   texts too but are left out, because mk_mhod writes them as bare bytes. */
static gboolean
is_text_mhod (gint32 type)
{
    switch (type)
    {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9:
    case 12: case 13: case 14: case 18: case 19: case 20: case 21: case 22:
    case 23: case 24: case 27: case 28: case 29: case 30: case 31:
    case 200: case 201: case 202: case 300:
        return TRUE;
    default:
        return FALSE;
    }
}

/* Writes the 24 bytes common to the mhod records. total counts these bytes as well; a caller that
   does not know it yet passes -1 and calls fix_length afterwards. */
static void
mhod_header (WContents *cts, gint32 type, guint32 total)
{
    put_header (cts, "mhod");
    put32int (cts, MHOD_HEADER_SIZE);
    put32int (cts, total);
    put32int (cts, (guint32) type);
    put32_n0 (cts, 2);
}

/* Plain ASCII text (most of a library's) goes straight into the buffer as
 * UTF-16; other text through GLib's conversion. */
static gboolean
put_ascii_text_mhod (WContents *cts, gint32 type, const gchar *text)
{
    gsize m = strlen (text);
    /* Asks for the room at the current position but leaves pos where it is. If a byte above 127
       turns up, the function returns FALSE and the slower path simply writes over the half-filled
       room. */
    guchar *b = wcontents_at (cts, cts->pos, 40 + 2 * m);
    guchar *u = b + 40;

    for (gsize i = 0; i < m; ++i)
    {
        if ((guchar) text[i] & 0x80)
            return FALSE;
        u[2 * i] = (guchar) text[i];
        u[2 * i + 1] = 0;
    }
    memcpy (b, "mhod", 4);
    store32 (b + 4, MHOD_HEADER_SIZE, FALSE);
    store32 (b + 8, (guint32) (40 + 2 * m), FALSE);
    store32 (b + 12, (guint32) type, FALSE);
    memset (b + 16, 0, 8);
    store32 (b + 24, 1, FALSE);
    store32 (b + 28, (guint32) (2 * m), FALSE);
    store32 (b + 32, 1, FALSE);
    store32 (b + 36, 0, FALSE);
    /* Moving the position is the last step and makes the record part of the output. */
    cts->pos += 40 + 2 * m;
    return TRUE;
}

/* Little-endian files store text as UTF-16 and mark it with 1; reversed files store the UTF-8
   bytes unchanged and mark it with 2. "Hi" therefore takes 40 + 4 bytes in the first form and 40 +
   2 in the second. */
static void
mk_text_mhod (WContents *cts, gint32 type, const gchar *text)
{
    if (!cts->reversed)
    {
        glong units = 0;
        gunichar2 *u;
        if (put_ascii_text_mhod (cts, type, text))
            return;
        u = to_utf16 (text, &units);
        mhod_header (cts, type, (guint32) (40 + 2 * units));
        put32int (cts, 1);
        put32int (cts, (guint32) (2 * units));
        put32int (cts, 1);
        put32int (cts, 0);
        put_utf16 (cts, u, units, FALSE);
        g_free (u);
    }
    else
    {
        /* This one field stays in little-endian order even in a reversed file, so it is put as raw
           bytes and not through put32int. */
        static const guchar one_le[4] = { 1, 0, 0, 0 };
        gsize m = strlen (text);
        mhod_header (cts, type, (guint32) (40 + m));
        put32int (cts, 2);
        put32int (cts, (guint32) m);
        put_data (cts, one_le, 4);
        put32int (cts, 0);
        put_data (cts, text, m);
    }
}

/* The record has a fixed size: 24 header bytes, 16 bytes of settings with their padding and 56
   zeros make 96. */
static void
mk_splpref_mhod (WContents *cts, const Itdb_SPLPref *pref)
{
    mhod_header (cts, 50, 96);
    put8int (cts, pref->liveupdate);
    put8int (cts, pref->checkrules ? 1 : 0);
    put8int (cts, pref->checklimits);
    put8int (cts, (guint8) pref->limittype);
    /* limitsort is split in two: its low byte goes here and its top bit becomes the separate flag
       below. 0x80000015 is stored as 0x15 and 1. */
    put8int (cts, (guint8) pref->limitsort);
    put_zeros (cts, 3);
    put32int (cts, pref->limitvalue);
    put8int (cts, pref->matchcheckedonly);
    put8int (cts, (pref->limitsort & 0x80000000) ? 1 : 0);
    put_zeros (cts, 2);
    put_zeros (cts, 56);
}

/* Writes the rules as an "SLst" block whose numbers have the opposite byte order to the file. The
   record's length depends on the texts in the rules, so it is fixed at the end. */
static void
mk_splrules_mhod (FExport *fexp, const Itdb_SPLRules *rules)
{
    WContents *cts = fexp->wcontents;
    guint64 start = cts->pos;
    GList *gl;

    mhod_header (cts, 51, (guint32) -1);
    put_header (cts, "SLst");
    put32_other (cts, rules->rules_value_4);
    put32_other (cts, g_list_length (rules->rules));
    put32_other (cts, rules->match_operator);
    put_zeros (cts, 120);
    for (gl = rules->rules; gl; gl = gl->next)
    {
        const Itdb_SPLRule *splr = gl->data;
        ItdbSPLFieldType ft;

        g_return_if_fail (splr);
        ft = itdb_splr_get_field_type (splr);
        put32_other (cts, splr->field);
        put32_other (cts, splr->action);
        put_zeros (cts, 44);
        if (ft == ITDB_SPLFT_STRING)
        {
            glong units = 0;
            gunichar2 *u = to_utf16 (splr->string ? splr->string : "", &units);
            put32_other (cts, (guint32) (2 * units));
            put_utf16 (cts, u, units, TRUE);
            g_free (u);
        }
        else if (ft >= ITDB_SPLFT_INT && ft <= ITDB_SPLFT_BINARY_AND)
        {
            guint64 from = splr->fromvalue, to = splr->tovalue;
            ItdbSPLActionType at = itdb_splr_get_action_type (splr);
            /* Only absolute dates are moved to the device's clock. Other rules on a date field
               keep their stored numbers, which are not points in time. */
            if (ft == ITDB_SPLFT_DATE && (at == ITDB_SPLAT_DATE || at == ITDB_SPLAT_RANGE_DATE))
            {
                from = device_time_time_t_to_mac (fexp->itdb->device, (gint64) from);
                to = device_time_time_t_to_mac (fexp->itdb->device, (gint64) to);
            }
            /* 68 is the size of what follows: six 64-bit values (48 bytes) and five 32-bit ones
               (20 bytes). */
            put32_other (cts, 68);
            put64_other (cts, from);
            put64_other (cts, (guint64) splr->fromdate);
            put64_other (cts, splr->fromunits);
            put64_other (cts, to);
            put64_other (cts, (guint64) splr->todate);
            put64_other (cts, splr->tounits);
            put32_other (cts, splr->rule_value_104);
            put32_other (cts, splr->rule_value_108);
            put32_other (cts, splr->rule_value_112);
            put32_other (cts, splr->rule_value_116);
            put32_other (cts, splr->rule_value_120);
        }
    }
    fix_length (cts, start);
}

/* The single way out for mhod records, with the layout chosen by type. A failed check or an
   unknown type leaves the buffer as it was, at least for the checks made here, and
   put_counted_mhod relies on that to count correctly. */
void
mk_mhod (FExport *fexp, MHODRequest *mhod)
{
    WContents *cts;

    g_return_if_fail (fexp && fexp->wcontents);
    g_return_if_fail (mhod);
    g_return_if_fail (mhod->valid);
    cts = fexp->wcontents;

    if (is_text_mhod (mhod->type))
    {
        g_return_if_fail (mhod->data.string);
        mk_text_mhod (cts, mhod->type, mhod->data.string);
        return;
    }
    switch (mhod->type)
    {
    /* These two have no string head: the UTF-8 bytes follow the 24-byte header directly, in either
       byte order. A 10-byte address gives a total of 34. */
    case 15:
    case 16:
    {
        gsize m;
        g_return_if_fail (mhod->data.string);
        m = strlen (mhod->data.string);
        mhod_header (cts, mhod->type, (guint32) (MHOD_HEADER_SIZE + m));
        put_data (cts, mhod->data.string, m);
        break;
    }
    case 17:
    {
        guint64 start = cts->pos;
        g_return_if_fail (mhod->data.chapterdata);
        mhod_header (cts, 17, (guint32) -1);
        put_chapter_atoms (cts, mhod->data.chapterdata);
        fix_length (cts, start);
        break;
    }
    case 50:
        g_return_if_fail (mhod->data.splpref);
        mk_splpref_mhod (cts, mhod->data.splpref);
        break;
    case 51:
        g_return_if_fail (mhod->data.splrules);
        mk_splrules_mhod (fexp, mhod->data.splrules);
        break;
    case 52:
        mk_mhod52 (fexp, mhod);
        break;
    case 53:
        mk_mhod53 (fexp, mhod);
        break;
    case 100:
        mhod_header (cts, 100, 44);
        put32int (cts, mhod->data.position);
        put32_n0 (cts, 4);
        break;
    default:
        break;
    }
}

/* Skips null and empty texts, so a track carries records only for the fields it has. The count is
   raised together with the write, because the parent record's header must state how many mhods
   follow it. */
static void
write_text_mhod (FExport *fexp, gint32 type, const gchar *text, guint32 *count)
{
    MHODRequest mhod = { TRUE, type, { .string = text }, 0, NULL };
    if (!text || !*text)
        return;
    mk_mhod (fexp, &mhod);
    ++*count;
}

/* Pairs an mhod type with the track member that supplies its text. The order of the rows is the
   order of the records in the file. A type added here must also be known to mk_mhod, since
   write_text_mhod counts the record without looking at whether one was written. */
const TrackTextField writer_track_texts[] = {
    { 1, G_STRUCT_OFFSET (Itdb_Track, title) },
    { 4, G_STRUCT_OFFSET (Itdb_Track, artist) },
    { 3, G_STRUCT_OFFSET (Itdb_Track, album) },
    { 6, G_STRUCT_OFFSET (Itdb_Track, filetype) },
    { 8, G_STRUCT_OFFSET (Itdb_Track, comment) },
    { 2, G_STRUCT_OFFSET (Itdb_Track, device_path) },
    { 5, G_STRUCT_OFFSET (Itdb_Track, genre) },
    { 9, G_STRUCT_OFFSET (Itdb_Track, category) },
    { 12, G_STRUCT_OFFSET (Itdb_Track, composer) },
    { 13, G_STRUCT_OFFSET (Itdb_Track, grouping) },
    { 14, G_STRUCT_OFFSET (Itdb_Track, description) },
    { 18, G_STRUCT_OFFSET (Itdb_Track, subtitle) },
    { 19, G_STRUCT_OFFSET (Itdb_Track, tv_show) },
    { 20, G_STRUCT_OFFSET (Itdb_Track, tv_episode) },
    { 21, G_STRUCT_OFFSET (Itdb_Track, tv_network) },
    { 22, G_STRUCT_OFFSET (Itdb_Track, album_artist) },
    { 24, G_STRUCT_OFFSET (Itdb_Track, keywords) },
    { 15, G_STRUCT_OFFSET (Itdb_Track, podcast_url) },
    { 16, G_STRUCT_OFFSET (Itdb_Track, podcast_rss) },
    { 23, G_STRUCT_OFFSET (Itdb_Track, sort_artist) },
    { 27, G_STRUCT_OFFSET (Itdb_Track, sort_title) },
    { 28, G_STRUCT_OFFSET (Itdb_Track, sort_album) },
    { 29, G_STRUCT_OFFSET (Itdb_Track, sort_album_artist) },
    { 30, G_STRUCT_OFFSET (Itdb_Track, sort_composer) },
    { 31, G_STRUCT_OFFSET (Itdb_Track, sort_tv_show) },
};
const gsize writer_n_track_texts = G_N_ELEMENTS (writer_track_texts);

/* Writes one track: the fixed header, its text records, then its chapters. The header is
   positional, so a field's offset is the sum of the sizes before it; adding, dropping or resizing
   one shifts everything after it. The value_N members are named after their offset and help to
   check this. */
static void
write_track (FExport *fexp, Itdb_Track *tr)
{
    WContents *cts = fexp->wcontents;
    Itdb_iTunesDB *itdb = fexp->itdb;
    guint64 start = cts->pos;
    guint32 nmhods = 0;

    put_header (cts, "mhit");
    put32int (cts, MHIT_HEADER_SIZE);
    put32int (cts, (guint32) -1);
    /* Placeholder for the number of mhods at offset 12, filled in once they have been written. */
    put32int (cts, (guint32) -1);
    put32int (cts, tr->id);
    put32int (cts, tr->visible);
    put32int (cts, tr->filetype_marker);
    put8int (cts, tr->type1);
    put8int (cts, tr->type2);
    put8int (cts, tr->compilation);
    put8int (cts, (guint8) tr->rating);
    put32int (cts, mac_time (fexp, tr->time_modified));
    put32int (cts, (guint32) tr->size);
    put32int (cts, (guint32) tr->length_ms);
    put32int (cts, (guint32) tr->track_number);
    put32int (cts, (guint32) tr->track_count);
    put32int (cts, (guint32) tr->year);
    put32int (cts, (guint32) tr->bitrate);
    /* The rate takes the upper half of the word: 44100 with a low part of 0 gives 0xAC440000. The
       cast comes before the shift because a 16-bit value would otherwise be promoted to a signed
       int and overflow. */
    put32int (cts, (guint32) tr->samplerate << 16 | tr->samplerate_low);
    put32int (cts, (guint32) tr->volume);
    put32int (cts, tr->start_ms);
    put32int (cts, tr->stop_ms);
    put32int (cts, tr->soundcheck);
    put32int (cts, tr->play_count);
    put32int (cts, tr->play_count2);
    put32int (cts, mac_time (fexp, tr->time_played));
    put32int (cts, (guint32) tr->disc_number);
    put32int (cts, (guint32) tr->disc_count);
    put32int (cts, tr->drm_user_id);
    put32int (cts, mac_time (fexp, tr->time_added));
    put32int (cts, tr->bookmark_ms);
    put64int (cts, tr->persistent_id);
    put8int (cts, tr->checked ? 1 : 0);
    put8int (cts, tr->app_rating);
    put16int (cts, (guint16) tr->bpm);
    put16int (cts, tr->artwork_count);
    put16int (cts, tr->filetype_flag);
    put32int (cts, tr->artwork_size);
    put32int (cts, tr->value_132);
    {
        /* The union hands over the bits of the float unchanged; a cast would convert the number to
           an integer. */
        union { float f; guint32 i; } u;
        u.f = tr->samplerate_float;
        put32int (cts, u.i);
    }
    put32int (cts, mac_time (fexp, tr->time_released));
    put16int (cts, tr->filetype_code);
    put16int (cts, tr->explicit_flag);
    put32int (cts, tr->value_148);
    put32int (cts, tr->value_152);
    put32int (cts, tr->skip_count);
    put32int (cts, mac_time (fexp, (gint64) tr->last_skipped));
    put8int (cts, tr->has_artwork);
    put8int (cts, tr->skip_when_shuffling);
    put8int (cts, tr->remember_playback_position);
    put8int (cts, tr->flag_167);
    put64int (cts, tr->persistent_id2);
    put8int (cts, tr->lyrics_flag);
    put8int (cts, tr->movie_flag);
    put8int (cts, tr->unplayed_mark);
    put8int (cts, tr->value_179);
    put32int (cts, tr->value_180);
    put32int (cts, tr->pregap);
    put64int (cts, tr->sample_count);
    put32int (cts, tr->value_196);
    put32int (cts, tr->postgap);
    put32int (cts, tr->value_204);
    put32int (cts, tr->media_type);
    put32int (cts, tr->season_number);
    put32int (cts, tr->episode_number);
    put32int (cts, tr->value_220);
    put32int (cts, tr->value_224);
    put32int (cts, tr->value_228);
    put32int (cts, tr->value_232);
    put32int (cts, tr->value_236);
    put32int (cts, tr->value_240);
    put32int (cts, tr->value_244);
    put32int (cts, tr->gapless_data);
    put32int (cts, tr->value_252);
    put16int (cts, tr->gapless_track_flag);
    put16int (cts, tr->gapless_album_flag);
    put_zeros (cts, 28);                                /* 260 */
    put32int (cts, writer_album_id (tr));               /* 288 */
    put64int (cts, itdb->priv->value_36);               /* 292 */
    put32int (cts, (guint32) tr->size);                 /* 300 */
    put32int (cts, 0);
    put64int (cts, G_GUINT64_CONSTANT (0x808080808080)); /* 308 */
    put32int (cts, 0);
    put_zeros (cts, 8);
    /* Either of the two book bits is enough to set both halves of this word. */
    if (tr->media_type & 0xC00000)                      /* 328 */
    {
        put16int (cts, 1);
        put16int (cts, 1);
    }
    else
        put32int (cts, 0);
    put_zeros (cts, 20);
    put32int (cts, tr->mhii_link);                      /* 352 */
    put32int (cts, 0);
    put32int (cts, 1);
    put32int (cts, 0);
    put_zeros (cts, 112);                               /* 368 */
    put32int (cts, writer_artist_id (tr));              /* 480 */
    put_zeros (cts, 16);
    put32int (cts, writer_composer_id (tr));            /* 500 */
    put_zeros (cts, 80);

    for (gsize i = 0; i < writer_n_track_texts; ++i)
        write_text_mhod (fexp, writer_track_texts[i].type,
                         G_STRUCT_MEMBER (const gchar *, tr, writer_track_texts[i].offset), &nmhods);
    /* Chapter data with an empty chapter list writes no record, so it does not count either. */
    if (tr->chapterdata && tr->chapterdata->chapters)
    {
        MHODRequest mhod = { TRUE, 17, { .chapterdata = tr->chapterdata }, 0, NULL };
        mk_mhod (fexp, &mhod);
        ++nmhods;
    }
    /* Both patches need the record's start: the total length now covers the header and its mhods,
       and the count goes to offset 12. */
    fix_length (cts, start);
    put32int_seek (cts, nmhods, start + 12);
}

static gboolean
write_mhsd_tracks (FExport *fexp)
{
    /* The count can be written at once, since a null track stops the whole section with FALSE
       instead of being skipped. */
    GList *gl;

    mk_list_header (fexp, "mhlt", g_list_length (fexp->itdb->tracks));
    for (gl = fexp->itdb->tracks; gl; gl = gl->next)
    {
        g_return_val_if_fail (gl->data, FALSE);
        write_track (fexp, gl->data);
    }
    return TRUE;
}

/* mhip: one playlist entry, its total length fixed by the caller. */
static guint64
mk_mhip (FExport *fexp, guint32 flag, guint32 id, guint32 track_id, guint32 group_ref)
{
    WContents *cts = fexp->wcontents;
    guint64 start = cts->pos;
    put_header (cts, "mhip");
    put32int (cts, 76);
    put32int (cts, (guint32) -1);
    put32int (cts, 1);
    put32int (cts, flag);
    put32int (cts, id);
    put32int (cts, track_id);
    put32int (cts, mac_time (fexp, 0));
    put32int (cts, group_ref);
    put_zeros (cts, 40);
    return start;
}

static void
mk_position_mhod (FExport *fexp, guint32 position)
{
    MHODRequest mhod = { TRUE, 100, { .position = position }, 0, NULL };
    mk_mhod (fexp, &mhod);
}

/* Writes a type 100 record, like the position mhod but 648 bytes long instead of 44. The body is
   zeroed first and the fixed values are then set in place. Their offsets count from the start of
   the record, header included. */
static void
mk_long_mhod_id_playlist (FExport *fexp)
{
    static const struct { guint offset; guint32 value; } values[] = {
        { 40, 0x00010084 }, { 44, 5 }, { 48, 9 }, { 52, 3 }, { 56, 0x00120001 },
        { 72, 0x00c80002 }, { 88, 0x003c000d }, { 104, 0x007d0004 }, { 120, 0x007d0003 },
        { 136, 0x00640008 }, { 152, 0x00640017 }, { 156, 1 }, { 168, 0x00500014 },
        { 172, 1 }, { 184, 0x007d0015 }, { 188, 1 },
    };
    WContents *cts = fexp->wcontents;
    guint64 start = cts->pos;

    mhod_header (cts, 100, 648);
    put_zeros (cts, 648 - 24);
    for (gsize i = 0; i < G_N_ELEMENTS (values); ++i)
        put32int_seek (cts, values[i].value, start + values[i].offset);
}

/* A plain entry: mhip and its position mhod, 120 bytes that differ only in
 * the track id and the position. The first is written field by field, the
 * others are copies of it with those two patched: a playlist section holds
 * hundreds of thousands of them. */
#define ENTRY_TRACK_ID_AT 24
/* The position is the first field after the mhod header of 24 bytes, and that mhod follows
   directly on the mhip. */
#define ENTRY_POSITION_AT (MHIP_SIZE + 24)

/* Positions start at 0 and follow the list: members with the ids 52 and 53 are written with
   positions 0 and 1. The same counter ends up as the number of items. Copying works because the
   other fields of a plain entry, its time included, are the same throughout a playlist. */
static gboolean
write_playlist_mhips (FExport *fexp, Itdb_Playlist *pl, guint32 *items)
{
    WContents *cts = fexp->wcontents;
    guchar first[PLAIN_ENTRY_SIZE];
    guint32 i = 0;

    for (GList *gl = pl->members; gl; gl = gl->next, ++i)
    {
        Itdb_Track *track = gl->data;
        guchar *b;
        g_return_val_if_fail (track, FALSE);
        if (i == 0)
        {
            guint64 start = mk_mhip (fexp, 0, 0, track->id, 0);
            mk_position_mhod (fexp, i);
            fix_length (cts, start);
            /* The pattern is kept in a local array and not as a pointer into the buffer, whose
               memory may move when it grows. */
            memcpy (first, cts->contents + start, PLAIN_ENTRY_SIZE);
            continue;
        }
        b = wcontents_append (cts, PLAIN_ENTRY_SIZE);
        memcpy (b, first, PLAIN_ENTRY_SIZE);
        /* The patched fields must follow the buffer's byte order, just as the first entry did
           through put32int. */
        store32 (b + ENTRY_TRACK_ID_AT, track->id, cts->reversed);
        store32 (b + ENTRY_POSITION_AT, i, cts->reversed);
    }
    *items = i;
    return TRUE;
}

/* Both the name and the tracks are borrowed; only the list nodes and the group itself are freed
   after writing. */
typedef struct
{
    gchar *album;
    GList *members;     /* newest first while collected */
} PodcastGroup;

/* Writes a heading entry that carries the album name, then the tracks, which refer to the
   heading's id. With three tracks in the database and two of them in the first group, the heading
   gets id 55 and the entries 56 and 57. The heading counts as an item, so this group adds 3. */
static void
write_one_podcast_group (FExport *fexp, PodcastGroup *group, guint32 *items)
{
    guint32 g = (guint32) fexp->next_id++;
    guint64 start = mk_mhip (fexp, 256, g, 0, 0);
    MHODRequest mhod = { TRUE, 1, { .string = group->album }, 0, NULL };
    mk_mhod (fexp, &mhod);
    fix_length (fexp->wcontents, start);
    ++*items;
    for (GList *gl = group->members; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        guint32 e = (guint32) fexp->next_id++;
        start = mk_mhip (fexp, 0, e, track->id, g);
        /* The position record of a grouped entry holds the entry's own id and not its place in the
           list. */
        mk_position_mhod (fexp, e);
        fix_length (fexp->wcontents, start);
        ++*items;
    }
}

/* Collects the members by album, then writes group after group. The hash table only finds a group
   quickly; the array fixes the order. Albums A, B, A give group A with two tracks and then group B
   with one. */
static gboolean
write_podcast_mhips (FExport *fexp, Itdb_Playlist *pl, guint32 *items)
{
    GHashTable *by_album = g_hash_table_new (g_str_hash, g_str_equal);
    GPtrArray *groups = g_ptr_array_new ();

    /* Groups in order of first appearance: a fixed order, so that writes of
     * one database give the same bytes. */
    for (GList *gl = pl->members; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        const gchar *album;
        PodcastGroup *group;
        if (!track)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "track");
            break;
        }
        /* Tracks without an album share one group with an empty name. */
        album = track->album ? track->album : "";
        group = g_hash_table_lookup (by_album, album);
        if (!group)
        {
            group = g_new0 (PodcastGroup, 1);
            group->album = (gchar *) album;
            g_hash_table_insert (by_album, group->album, group);
            g_ptr_array_add (groups, group);
        }
        group->members = g_list_prepend (group->members, track);
    }
    *items = 0;
    for (guint i = 0; i < groups->len; ++i)
    {
        PodcastGroup *group = g_ptr_array_index (groups, i);
        /* Members were put in at the front, which is cheap, so one reversal restores the
           playlist's order. */
        group->members = g_list_reverse (group->members);
        write_one_podcast_group (fexp, group, items);
        g_list_free (group->members);
        g_free (group);
    }
    g_ptr_array_free (groups, TRUE);
    g_hash_table_destroy (by_album);
    return TRUE;
}

/* Writes one mhod and counts it when a record came out. */
static void
put_counted_mhod (FExport *fexp, MHODRequest *mhod, guint32 *count)
{
    guint64 before = fexp->wcontents->pos;
    mk_mhod (fexp, mhod);
    /* mk_mhod returns nothing, so the moved position is the sign that a record was written. */
    if (fexp->wcontents->pos != before)
        ++*count;
}

/* Writes one playlist: header, mhods, then entries. The section type selects the form: 3 groups a
   podcast playlist by album, 5 writes no entries at all, and the remaining cases write plain
   entries. The two counts and the total length are patched when they are known. */
static gboolean
write_playlist (FExport *fexp, Itdb_Playlist *pl, guint32 mhsd_type)
{
    WContents *cts = fexp->wcontents;
    guint64 start = cts->pos;
    gboolean mpl_with_members = itdb_playlist_is_mpl (pl) && pl->members;
    guint32 nmhods = 0;
    guint32 items = 0;
    gboolean ok = TRUE;

    put_header (cts, "mhyp");
    put32int (cts, MHYP_HEADER_SIZE);
    put32int (cts, (guint32) -1);
    put32int (cts, (guint32) -1);   /* the mhods, counted as they are written */
    put32int (cts, (guint32) -1);
    put8int (cts, pl->type);
    put8int (cts, pl->flag1);
    put8int (cts, pl->flag2);
    put8int (cts, pl->flag3);
    put32int (cts, mac_time (fexp, pl->timestamp));
    put64int (cts, pl->id);
    put32int (cts, 0);
    put16int (cts, 1);
    put16int (cts, (guint16) pl->podcast_flag);
    put32int (cts, pl->sort_order);
    put64int (cts, pl->parent_id);                      /* 48 */
    /* Both branches fill the same 52 bytes (24 + 2 + 2 + 4 + 20), so the header keeps its size in
       each kind of section. */
    if (mhsd_type == 5)
    {
        guint16 v80 = (guint16) pl->priv->header_value_80;
        put_zeros (cts, 24);
        put16int (cts, v80);
        put16int (cts, v80);
        put32int (cts, (v80 == 6 || v80 == 7) ? 1 : 0);
        put_zeros (cts, 20);
    }
    else
        put_zeros (cts, 52);

    {
        /* The name is written even when empty. */
        MHODRequest name = { TRUE, 1, { .string = pl->name ? pl->name : "" }, 0, NULL };
        put_counted_mhod (fexp, &name, &nmhods);
    }
    mk_long_mhod_id_playlist (fexp);
    ++nmhods;

    /* A master playlist with members carries the sort indexes, a smart
     * playlist its preferences and rules. A master that is also smart (a
     * device's file can say so) keeps both: what the reader took in is
     * written back, and the count says what is there. */
    if (mpl_with_members)
        write_sort_indexes (fexp, pl, &nmhods);
    if (pl->is_spl)
    {
        MHODRequest pref = { TRUE, 50, { .splpref = &pl->splpref }, 0, NULL };
        MHODRequest rules = { TRUE, 51, { .splrules = &pl->splrules }, 0, NULL };
        put_counted_mhod (fexp, &pref, &nmhods);
        put_counted_mhod (fexp, &rules, &nmhods);
    }
    put32int_seek (cts, nmhods, start + 12);

    if (mhsd_type == 3 && itdb_playlist_is_podcasts (pl))
        ok = write_podcast_mhips (fexp, pl, &items);
    else if (mhsd_type != 5)
        ok = write_playlist_mhips (fexp, pl, &items);

    put32int_seek (cts, items, start + 16);
    fix_length (cts, start);
    /* An error recorded by a helper on the way also fails the playlist, even if the entries
       themselves went well. */
    return ok && !fexp->error;
}

/* Sections 2 and 3 are written from the same list and differ only in the form of the podcast
   playlists; section 5 has its own list. The count is patched at offset 8 of the list header
   afterwards. */
static gboolean
write_mhsd_playlists (FExport *fexp, guint32 mhsd_type)
{
    WContents *cts = fexp->wcontents;
    GList *list;
    guint64 mhlp;
    guint32 count = 0;

    g_return_val_if_fail ((mhsd_type == 2) || (mhsd_type == 3) || (mhsd_type == 5), FALSE);
    mhlp = cts->pos;
    mk_list_header (fexp, "mhlp", (guint32) -1);
    list = mhsd_type == 5 ? fexp->itdb->priv->type5_playlists : fexp->itdb->playlists;
    for (GList *gl = list; gl; gl = gl->next)
    {
        g_return_val_if_fail (gl->data, FALSE);
        if (!write_playlist (fexp, gl->data, mhsd_type))
            return FALSE;
        ++count;
    }
    put32int_seek (cts, count, mhlp + 8);
    return TRUE;
}

typedef struct
{
    Itdb_Track *track;
    AlbumArtistId *entry;
} TableEntry;

static gint
entry_compare (gconstpointer a, gconstpointer b)
{
    guint32 x = ((const TableEntry *) a)->entry->id, y = ((const TableEntry *) b)->entry->id;
    /* Compares without subtracting: the difference of two unsigned ids could wrap and give the
       wrong sign. */
    return (x > y) - (x < y);
}

/* The table's entries by id: a fixed order for identical output. */
static GArray *
sorted_entries (GHashTable *table)
{
    /* The array holds pointers borrowed from the table, so it must be released before the table
       is. The ids are distinct, which makes the sorted order unambiguous whatever order the hash
       iteration has. */
    GArray *entries = g_array_sized_new (FALSE, FALSE, sizeof (TableEntry), g_hash_table_size (table));
    GHashTableIter iter;
    gpointer key, value;

    g_hash_table_iter_init (&iter, table);
    while (g_hash_table_iter_next (&iter, &key, &value))
    {
        TableEntry e = { key, value };
        g_array_append_val (entries, e);
    }
    g_array_sort (entries, entry_compare);
    return entries;
}

/* Describes an album by the texts of the track that first introduced it. The entry's id is the one
   that write_track stores for the album's tracks, which links the two. */
static void
mk_mhia (FExport *fexp, Itdb_Track *track, AlbumArtistId *entry)
{
    WContents *cts = fexp->wcontents;
    guint64 start = cts->pos;
    guint32 nmhods = 0;
    /* An empty album artist is treated like a missing one and replaced by the track's artist. The
       sort name below falls back in the same way. */
    const gchar *album_artist = track->album_artist && *track->album_artist ? track->album_artist : track->artist;
    const gchar *sort_aa = track->sort_album_artist && *track->sort_album_artist
                               ? track->sort_album_artist : track->sort_artist;

    put_header (cts, "mhia");
    put32int (cts, 88);
    put32int (cts, (guint32) -1);
    put32int (cts, (guint32) -1);
    put32int (cts, entry->id);
    put64int (cts, entry->dbid);
    put32int (cts, 2);
    put_zeros (cts, 56);
    write_text_mhod (fexp, 200, track->album, &nmhods);
    write_text_mhod (fexp, 201, album_artist, &nmhods);
    write_text_mhod (fexp, 202, sort_aa, &nmhods);
    fix_length (cts, start);
    put32int_seek (cts, nmhods, start + 12);
}

static void
mk_mhii (FExport *fexp, Itdb_Track *track, AlbumArtistId *entry)
{
    WContents *cts = fexp->wcontents;
    guint64 start = cts->pos;
    guint32 nmhods = 0;

    put_header (cts, "mhii");
    put32int (cts, 80);
    put32int (cts, (guint32) -1);
    put32int (cts, (guint32) -1);
    put32int (cts, entry->id);
    put64int (cts, entry->dbid);
    put32int (cts, 2);
    put_zeros (cts, 48);
    write_text_mhod (fexp, 300, track->artist, &nmhods);
    fix_length (cts, start);
    put32int_seek (cts, nmhods, start + 12);
}

/* Common to the album and artist sections, which differ in the list tag and in the function that
   writes an item. The tables must already have been filled by prepare_itdb_for_write. */
static gboolean
write_mhsd_entries (FExport *fexp, GHashTable *table, const gchar *tag,
                    void (*mk) (FExport *, Itdb_Track *, AlbumArtistId *))
{
    GArray *entries;

    g_return_val_if_fail (table, FALSE);
    mk_list_header (fexp, tag, g_hash_table_size (table));
    entries = sorted_entries (table);
    for (guint i = 0; i < entries->len; ++i)
    {
        TableEntry *e = &g_array_index (entries, TableEntry, i);
        mk (fexp, e->track, e->entry);
    }
    g_array_free (entries, TRUE);
    return TRUE;
}

/* Writes the sections; FALSE with fexp->error set. */
static gboolean
write_sections (FExport *fexp)
{
    WContents *cts = fexp->wcontents;
    Itdb_iTunesDB_Private *priv = fexp->itdb->priv;
    guint64 start;

/* Wraps a section body between its mhsd header and the length patch. On failure the earlier error
   is cleared first, because set_corrupt would otherwise keep it instead of the section's message.
   The macro expands to several statements, so a use under an if needs braces. */
#define SECTION(type, call, message)                                                       \
    start = cts->pos;                                                                      \
    mk_mhsd (fexp, type);                                                                  \
    if (!(call))                                                                           \
    {                                                                                      \
        g_clear_error (&fexp->error);                                                      \
        set_corrupt (fexp, _(message));                                                    \
        return FALSE;                                                                      \
    }                                                                                      \
    fix_length (cts, start);

    SECTION (1, write_mhsd_tracks (fexp), "Error writing list of tracks (mhsd type 1)");
    SECTION (3, write_mhsd_playlists (fexp, 3), "Error writing special podcast playlists (mhsd type 3)");
    SECTION (2, write_mhsd_playlists (fexp, 2), "Error writing standard playlists (mhsd type 2)");
    SECTION (4, write_mhsd_entries (fexp, fexp->albums, "mhla", mk_mhia), "Error writing list of albums (mhsd type 4)");
    SECTION (8, write_mhsd_entries (fexp, fexp->artists, "mhli", mk_mhii), "Error writing list of artists (mhsd type 8)");
    /* This section has an empty list as its body. The comma expression gives a function without a
       result the TRUE that the macro tests for. */
    SECTION (6, (mk_list_header (fexp, "mhlt", 0), TRUE), "Error writing mhsd type 6");
    SECTION (10, (mk_list_header (fexp, "mhlt", 0), TRUE), "Error writing mhsd type 10");
    SECTION (5, write_mhsd_playlists (fexp, 5), "Error writing mhsd5 playlists");
    /* This optional section is the ninth. write_database tests the same pointer to choose the
       count 9 or 8 for the file header, so a section added or made optional here needs a change
       there too. */
    if (priv->genius_string)
    {
        SECTION (9, (put_string (cts, priv->genius_string), TRUE), "Error writing mhsd type 9");
    }
#undef SECTION
    return TRUE;
}

/* ---- the write ----------------------------------------------------------- */

/* TRUE when path is the device's own database file. */
static gboolean
is_own_database (Itdb_iTunesDB *itdb, const gchar *path)
{
    const gchar *mp = itdb_get_mountpoint (itdb);
    gchar *itunes, *dir, *base, *real_dir, *real_itunes;
    gboolean own = FALSE;

    if (!mp)
        return FALSE;
    itunes = itdb_get_itunes_dir (mp);
    if (!itunes)
        return FALSE;
    dir = g_path_get_dirname (path);
    base = g_path_get_basename (path);
    /* Resolving both directories lets different spellings of one place, such as a relative path or
       a symbolic link, compare equal. realpath gives null for a directory that does not exist, and
       the file then counts as foreign. */
    real_dir = realpath (dir, NULL);
    real_itunes = realpath (itunes, NULL);
    /* The directory must match exactly, but the file name may be in upper or lower case. */
    if (real_dir && real_itunes && strcmp (real_dir, real_itunes) == 0)
        own = g_ascii_strcasecmp (base, "iTunesDB") == 0 || g_ascii_strcasecmp (base, "iTunesCDB") == 0;
    /* realpath allocates with malloc, so its results go to free and not to g_free. */
    free (real_dir);
    free (real_itunes);
    g_free (dir);
    g_free (base);
    g_free (itunes);
    return own;
}

/* Called only after the device's own database has been written and the side files are in place, so
   a failed write keeps these files. Errors from the removal are ignored. */
static void
delete_play_counts (Itdb_iTunesDB *itdb)
{
    static const gchar *const names[] = { "Play Counts", "iTunesStats", "PlayCounts.plist" };
    const gchar *mp = itdb_get_mountpoint (itdb);
    gchar *itunes = mp ? itdb_get_itunes_dir (mp) : NULL;

    if (!itunes)
        return;
    for (gsize i = 0; i < G_N_ELEMENTS (names); ++i)
    {
        gchar *path = itdb_get_path (itunes, names[i]);
        if (path)
            g_unlink (path);
        g_free (path);
    }
    g_free (itunes);
}

/* Renames the staged side files into place. */
static gboolean
commit_staged (FExport *fexp)
{
    gboolean ok = TRUE;
    if (!fexp->staged)
        return TRUE;
    for (guint i = 0; i < fexp->staged->len; ++i)
    {
        ItdbSafeWrite *sw = g_ptr_array_index (fexp->staged, i);
        /* The slot is emptied before the commit, so the array no longer refers to a handle that
           has been passed on. */
        g_ptr_array_index (fexp->staged, i) = NULL;
        /* A failed file does not stop the rest. Only the first error is kept, because a GError
           that is already set must not be overwritten; later calls get null instead. */
        if (!itdb_safe_write_commit (sw, fexp->error ? NULL : &fexp->error))
            ok = FALSE;
    }
    g_clear_pointer (&fexp->staged, g_ptr_array_unref);
    /* Only the name is released: the directory now belongs to the committed files, and
       fexport_free must not try to remove it. */
    g_clear_pointer (&fexp->created_dir, g_free);
    return ok;
}

/* The whole write; own: the file is the device's own database. */
static gboolean
write_database (Itdb_iTunesDB *itdb, const gchar *filename, gboolean own, GError **error)
{
    FExport *fexp;
    WContents *cts;
    Itdb_Device *device = itdb->device;
    gboolean sqlite, ok = FALSE;

    /* This has to come before fexport_new, which copies the byte order into the buffer. */
    if (device->byte_order == 0)
        itdb_device_autodetect_endianess (device);
    fexp = fexport_new (itdb, filename);
    cts = fexp->wcontents;
    sqlite = itdb_device_supports_sqlite_db (device);

    if (!prepare_itdb_for_write (fexp))
        goto out;

    /* The estimate reserves memory ahead of the many small appends; the position is not set from
       it. */
    wcontents_reserve (cts, estimate_size (fexp));
    mk_mhbd (fexp, itdb->priv->genius_string ? 9 : 8);
    if (!write_sections (fexp))
        goto out;
    /* The header's total length is the size before compression, so it is patched while the buffer
       is still plain. */
    put32int_seek (cts, (guint32) cts->pos, 8);

    if (sqlite)
    {
        gsize len = cts->pos;
        /* Compression replaces the buffer, so position and allocated size are both set to the new
           length below. Nothing may be appended in the old layout after this. */
        if (!itdb_zlib_compress_contents (&cts->contents, &len, &fexp->error))
            goto out;
        cts->pos = cts->alloc_size = len;
    }
    /* Signing comes after compression because the checksum must cover the bytes that go into the
       file. A change to the buffer after this point would make it invalid. */
    if (!itdb_device_write_checksum (device, (guchar *) cts->contents, cts->pos, &fexp->error))
        goto out;
    if (fexp->error)
        goto out;
    /* The side files are prepared while the old database is still in place, so an error here ends
       the write before the main file is touched. */
    if (sqlite && itdb_sqlite_write_itdbs (fexp) != 0)
        goto out;
    if (itdb_device_is_shuffle (device) && !itdb_shuffle_stage (fexp))
        goto out;

    if (!itdb_safe_write_file (filename, cts->contents, cts->pos, &fexp->error))
        goto out;
    if (!commit_staged (fexp))
        goto out;
    if (own)
        delete_play_counts (itdb);
    ok = TRUE;

out:
    /* Some paths fail without setting an error; this makes sure that the caller gets one with each
       FALSE. */
    if (!ok && !fexp->error)
        set_corrupt (fexp, _("Error writing the iTunesDB"));
    /* The error is taken out of fexp first, since fexport_free would clear it. */
    if (!ok)
        g_propagate_error (error, g_steal_pointer (&fexp->error));
    fexport_free (fexp);
    /* The database remembers where it was last written. The pointer test keeps the name from being
       freed and then copied when the caller passed that very string. */
    if (ok && itdb->filename != filename)
    {
        g_free (itdb->filename);
        itdb->filename = g_strdup (filename);
    }
    return ok;
}

gboolean
itdb_write_file_internal (Itdb_iTunesDB *itdb, const gchar *filename, GError **error)
{
    gchar *path;
    gboolean ok;

    g_return_val_if_fail (itdb, FALSE);
    g_return_val_if_fail (itdb->device, FALSE);
    g_return_val_if_fail (filename || itdb->filename, FALSE);
    /* Works on a copy, because write_database frees itdb->filename and the argument may be that
       same string. */
    path = g_strdup (filename ? filename : itdb->filename);
    ok = write_database (itdb, path, is_own_database (itdb, path), error);
    g_free (path);
    return ok;
}

void
error_no_itunes_dir (const gchar *mountpoint, GError **error)
{
    gchar *path;
    g_return_if_fail (mountpoint);
    g_return_if_fail (error);
    /* No directory was found, so the message shows the usual path, built from fixed names, as a
       hint where one was expected. */
    path = g_build_filename (mountpoint, "iPod_Control", "iTunes", NULL);
    g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND,
                 _("iTunes directory not found: '%s' (or similar)."), path);
    g_free (path);
}

/* Checks its arguments and does nothing more, as does itdb_stop_sync. itdb_write ignores the
   result of both. */
gboolean
itdb_start_sync (Itdb_iTunesDB *itdb)
{
    g_return_val_if_fail (itdb, FALSE);
    g_return_val_if_fail (itdb->device, FALSE);
    return TRUE;
}

gboolean
itdb_stop_sync (Itdb_iTunesDB *itdb)
{
    g_return_val_if_fail (itdb, FALSE);
    g_return_val_if_fail (itdb->device, FALSE);
    return TRUE;
}

/* Writes the database to its place on the device, then updates the files around it. The database
   needs a mountpoint. FALSE can also come from itdb_rename_files at the end, when the database
   itself has already been written. */
gboolean
itdb_write (Itdb_iTunesDB *itdb, GError **error)
{
    const gchar *mp;
    gchar *itunes, *path;
    gboolean sqlite, ok;

    g_return_val_if_fail (itdb, FALSE);
    g_return_val_if_fail (itdb->device, FALSE);
    mp = itdb_get_mountpoint (itdb);
    g_return_val_if_fail (mp, FALSE);

    itdb_start_sync (itdb);
    itunes = itdb_get_itunes_dir (mp);
    if (!itunes)
    {
        error_no_itunes_dir (mp, error);
        return FALSE;
    }
    sqlite = itdb_device_supports_sqlite_db (itdb->device);
    path = g_build_filename (itunes, sqlite ? "iTunesCDB" : "iTunesDB", NULL);
    ok = write_database (itdb, path, TRUE, error);
    if (ok && sqlite)
    {
        gchar *empty = g_build_filename (itunes, "iTunesDB", NULL);
        /* With the compressed database in iTunesCDB, an empty iTunesDB is put beside it. This
           happens only after a successful write, and its own failure is ignored. */
        itdb_safe_write_file (empty, "", 0, NULL);
        g_free (empty);
    }
    g_free (path);
    g_free (itunes);
    if (!ok)
        return FALSE;
    /* Follows the successful write; a failure to store the device information does not change the
       result. */
    if (itdb->device->sysinfo_changed)
        itdb_device_write_sysinfo (itdb->device, NULL);
    ok = itdb_rename_files (mp, error);
    itdb_stop_sync (itdb);
    return ok;
}

/* Renames the play counts to a backup and deletes three other files. Missing files are no error. A
   failure does not stop the remaining steps, but the result becomes FALSE and the first error is
   the one reported. */
gboolean
itdb_rename_files (const gchar *mountpoint, GError **error)
{
    static const gchar *const deleted[] = { "OTGPlaylistInfo", "iTunesShuffle", "iTunesStats" };
    gchar *itunes;
    gchar *plc;
    gboolean result = TRUE;

    g_return_val_if_fail (mountpoint, FALSE);
    itunes = itdb_get_itunes_dir (mountpoint);
    if (!itunes)
    {
        error_no_itunes_dir (mountpoint, error);
        return FALSE;
    }
    plc = itdb_get_path (itunes, "Play Counts");
    if (plc)
    {
        gchar *bak = g_build_filename (itunes, "Play Counts.bak", NULL);
        if (g_rename (plc, bak) != 0)
        {
            /* errno is saved at once, because the calls that build the message may change it. */
            int saved = errno;
            g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (saved),
                         _("Error renaming '%s' to '%s' (%s)."), plc, bak, g_strerror (saved));
            result = FALSE;
        }
        g_free (bak);
        g_free (plc);
    }
    for (gsize i = 0; i < G_N_ELEMENTS (deleted); ++i)
    {
        gchar *path = itdb_get_path (itunes, deleted[i]);
        if (path && g_unlink (path) != 0)
        {
            int saved = errno;
            /* result is still TRUE only while no error has been set, so this test keeps a second
               error from overwriting the first. */
            if (result)
                g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (saved),
                             _("Error removing '%s' (%s)."), path, g_strerror (saved));
            result = FALSE;
        }
        g_free (path);
    }
    g_free (itunes);
    return result;
}

/* Changes the string in place, so it must be writable: "/iPod_Control/Music/a.mp3" becomes
   ":iPod_Control:Music:a.mp3". The length stays the same. A ":" that was already in a name cannot
   be told from a separator afterwards, and the reverse call turns it into "/". */
void
itdb_path_to_device_form (gchar *path)
{
    g_return_if_fail (path);
    g_strdelimit (path, "/", ':');
}

void
itdb_path_from_device_form (gchar *path)
{
    g_return_if_fail (path);
    g_strdelimit (path, ":", '/');
}

time_t
itdb_current_time (void)
{
    /* The real time comes in microseconds; the division drops the fraction of a second. */
    return (time_t) (g_get_real_time () / G_USEC_PER_SEC);
}

/* Times in the records in memory are host times already, so both directions return their argument.
   The change to device time is made by mac_time when a record is written. */
time_t itdb_time_host_to_db (time_t t) { return t; }
time_t itdb_time_db_to_host (time_t t) { return t; }
