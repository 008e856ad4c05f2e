/* Writer of the shuffle database "iTunesSD": the fixed-record format of the
 * first shuffles (3-byte numbers, 558-byte entries) and the tagged format
 * ("bdhs") of the later ones. */
#include <string.h>

#include "itdb_shuffle.h"
#include "itdb_itunesdb_write.h"
#include "itdb_write_private.h"
#include "itdb_device.h"
#include "itdb_paths.h"
#include "itdb_playlist.h"

/* Builds the iTunesSD image in a memory buffer and hands it over for writing only once it is
   complete. itdb_shuffle_build picks one of two layouts by the device's shadow database version,
   and both writers walk the track list in order. The tagged writer emits sections whose lengths
   and offsets are not yet known, then patches them by absolute position, so it has to start on an
   empty buffer. Three entry points share the builder: one stages the file as part of a larger
   export, one writes to a given file name, and one finds the file's place under the mount point
   and finishes with itdb_rename_files. */
#define FIXED_HEADER_SIZE 18
/* 33 bytes of numbers and zeros, 522 bytes of path and 3 single-byte flags make 558. A field added
   to or dropped from write_fixed must keep this sum, since the size is also written into each
   entry. */
#define FIXED_ENTRY_SIZE 558
#define FIXED_PATH_UNITS 261
#define RTHS_SIZE 372
#define RTHS_PATH_SIZE 256

/* The AAC names are tried before WAV, so a text holding both gives 2. Matching is case-sensitive
   and finds substrings; a null or unmatched file type falls back to 1. */
static guint32
filetype_code (const Itdb_Track *track)
{
    static const gchar *const aac[] = { "AAC", "MP4", "M4A", "aac", "mp4", "m4a" };
    const gchar *ft = track->filetype;
    if (!ft)
        return 1;
    for (gsize i = 0; i < G_N_ELEMENTS (aac); ++i)
        if (strstr (ft, aac[i]))
            return 2;
    if (strstr (ft, "WAV") || strstr (ft, "wav"))
        return 4;
    return 1;
}

/* Either bit is enough, whatever other bits are set. The tagged writer uses this for its music
   total and for each playlist's count, so the two agree on what is left out. */
static gboolean
is_podcast_or_audiobook (const Itdb_Track *track)
{
    return (track->media_type & (ITDB_MEDIATYPE_PODCAST | ITDB_MEDIATYPE_AUDIOBOOK)) != 0;
}

/* The fixed format's 3-byte numbers: big-endian unless the database is. */
static void
put24_fixed (WContents *cts, guint32 n)
{
    /* Only the low 24 bits are kept. For example 558 (0x00022E) becomes 00 02 2E, or 2E 02 00 when
       reversed. */
    guchar b[3];
    if (cts->reversed)
    {
        b[0] = (guchar) n;
        b[1] = (guchar) (n >> 8);
        b[2] = (guchar) (n >> 16);
    }
    else
    {
        b[0] = (guchar) (n >> 16);
        b[1] = (guchar) (n >> 8);
        b[2] = (guchar) n;
    }
    put_data (cts, b, 3);
}

/* Returns a new string that the caller frees; a track without a device path gives an empty one.
   ":iPod_Control:Music:a.mp3" becomes "/iPod_Control/Music/a.mp3". */
static gchar *
slash_path (const Itdb_Track *track)
{
    gchar *path = g_strdup (track->device_path ? track->device_path : "");
    g_strdelimit (path, ":", '/');
    return path;
}

static gboolean
write_fixed (FExport *fexp, WContents *cts)
{
    GList *gl;

    put24_fixed (cts, g_list_length (fexp->itdb->tracks));
    put24_fixed (cts, 0x010600);
    put24_fixed (cts, FIXED_HEADER_SIZE);
    /* Three 3-byte numbers and these 9 zeros make up the 18 bytes announced just before. */
    put_zeros (cts, 9);
    for (gl = fexp->itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        /* Zeroed afresh for each track, so a short path is padded with zeros and nothing of the
           previous path remains. */
        guchar units_le[2 * FIXED_PATH_UNITS] = { 0 };
        gunichar2 *u;
        glong units = 0;
        gchar *path;

        g_return_val_if_fail (tr, FALSE);
        put24_fixed (cts, FIXED_ENTRY_SIZE);
        put24_fixed (cts, 0x5aa501);
        /* Times are stored in steps of 256 ms with the remainder dropped: 1000 ms becomes 3. */
        put24_fixed (cts, tr->start_ms / 256);
        put_zeros (cts, 6);
        put24_fixed (cts, tr->stop_ms / 256);
        put_zeros (cts, 6);
        /* Maps -255..255 onto 0..200 in integer arithmetic: -255 gives 0, 0 gives 51255 / 511 =
           100, and 255 gives 102510 / 511 = 200. */
        put24_fixed (cts, (guint32) ((tr->volume * 201 + 51255) / 511));
        put24_fixed (cts, filetype_code (tr));
        put24_fixed (cts, 0x000200);
        path = slash_path (tr);
        u = g_utf8_to_utf16 (path, -1, NULL, &units, NULL);
        /* The conversion returns null for invalid UTF-8, which leaves the path field all zeros. A
           path of 261 units or more fills the field with no terminator. */
        for (glong i = 0; u && i < units && i < FIXED_PATH_UNITS; ++i)
        {
            /* The low byte goes first whatever cts->reversed says, unlike the 3-byte numbers
               around it. */
            units_le[2 * i] = (guchar) (u[i] & 0xff);
            units_le[2 * i + 1] = (guchar) (u[i] >> 8);
        }
        g_free (u);
        g_free (path);
        put_data (cts, units_le, sizeof units_le);
        /* Real shuffles hold 1 here for a track that plays in shuffle mode. */
        put8int (cts, tr->skip_when_shuffling ? 0 : 1);
        put8int (cts, tr->remember_playback_position);
        put8int (cts, 0);
    }
    return TRUE;
}

/* Appends one track record at the current position. Its length is written as a placeholder and
   patched at the end from the bytes really written, so start must be taken before the tag. */
static void
write_rths (WContents *cts, Itdb_Track *tr)
{
    guint64 start = cts->pos;
    gchar path_bytes[RTHS_PATH_SIZE] = { 0 };
    gchar *path = slash_path (tr);

    put_header (cts, "rths");
    put32int (cts, (guint32) -1);
    put32int (cts, tr->start_ms);
    put32int (cts, tr->stop_ms);
    put32int (cts, (guint32) tr->volume);
    put32int (cts, filetype_code (tr));
    /* The path is copied as bytes, not converted to UTF-16 as in the fixed layout. Longer paths
       are cut at 256 bytes, and one that fills the field has no terminator. */
    memcpy (path_bytes, path, MIN (strlen (path), sizeof path_bytes));
    g_free (path);
    put_data (cts, path_bytes, sizeof path_bytes);
    put32int (cts, tr->bookmark_ms);
    put8int (cts, tr->skip_when_shuffling ? 0 : 1);
    put8int (cts, tr->remember_playback_position);
    put16int (cts, 0);
    put32int (cts, tr->pregap);
    put32int (cts, tr->postgap);
    put32int (cts, (guint32) tr->sample_count);
    put32int (cts, 0);
    put32int (cts, tr->gapless_data);
    put32int (cts, 0);
    put32int (cts, writer_album_id (tr));
    put16int (cts, (guint16) tr->track_number);
    put16int (cts, (guint16) tr->disc_number);
    put_zeros (cts, 8);
    put64int (cts, tr->persistent_id);
    put32int (cts, writer_artist_id (tr));
    put_zeros (cts, 32);
    put32int_seek (cts, (guint32) (cts->pos - start), start + 4);
}

static gboolean
write_tagged (FExport *fexp, WContents *cts, GError **error)
{
    Itdb_iTunesDB *itdb = fexp->itdb;
    guint32 ntracks = g_list_length (itdb->tracks), i = 0, music = 0;
    guint32 p = 0, podcasts = 0, masters = 0, audiobooks = 0;
    guint64 hths, hphs;
    GHashTable *first_index;
    GList *gl;

    put_header (cts, "bdhs");
    put32int (cts, 0x02000003);
    put32int (cts, (guint32) -1);
    put32int (cts, ntracks);
    put32int (cts, (guint32) -1);
    put_zeros (cts, 8);
    put8int (cts, 0);
    put8int (cts, 1);
    put16int (cts, 0);
    put32int (cts, (guint32) -1);
    put32int (cts, (guint32) -1);
    put32int (cts, (guint32) -1);
    put_zeros (cts, 20);
    /* The header ends here, at 64 bytes. The fields patched later sit at fixed positions in it: 16
       playlists, 32 music tracks, 36 and 40 the offsets of the two tables. */
    put32int_seek (cts, (guint32) cts->pos, 8);

    hths = cts->pos;
    put32int_seek (cts, (guint32) hths, 36);
    put_header (cts, "hths");
    put32int (cts, (guint32) -1);
    put32int (cts, ntracks);
    put_zeros (cts, 8);
    /* Reserves one 4-byte slot per track, filled in as the records are written. The section length
       covers the 20 bytes before the slots and the slots, not the records: 3 tracks give 32. */
    put32_n0 (cts, ntracks);
    put32int_seek (cts, (guint32) (cts->pos - hths), hths + 4);

    for (gl = itdb->tracks; gl; gl = gl->next, ++i)
    {
        Itdb_Track *tr = gl->data;
        if (!tr)
        {
            /* Logs the failed check as the g_return macros do, but without returning, so that the
               error can be set first. */
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "track");
            g_set_error_literal (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT,
                                 _("Error writing list of tracks (hths)"));
            return FALSE;
        }
        /* Slot i receives the record's offset from the start of the file, so it must be set before
           write_rths moves the position. */
        put32int_seek (cts, (guint32) cts->pos, hths + 20 + 4 * (guint64) i);
        write_rths (cts, tr);
        if (!is_podcast_or_audiobook (tr))
            ++music;
    }
    put32int_seek (cts, music, 32);

    for (gl = itdb->playlists; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        /* The loop that writes the playlists skips by the same test. Were the two to differ, the
           slots reserved for p playlists would no longer match the records. */
        if (!pl || !pl->members)
            continue;
        ++p;
        if (itdb_playlist_is_mpl (pl))
            ++masters;
        else if (itdb_playlist_is_podcasts (pl))
            ++podcasts;
        else if (itdb_playlist_is_audiobooks (pl))
            ++audiobooks;
    }
    put32int_seek (cts, p, 16);
    hphs = cts->pos;
    put32int_seek (cts, (guint32) hphs, 40);
    put_header (cts, "hphs");
    put32int (cts, (guint32) -1);
    put16int (cts, (guint16) p);
    put16int (cts, 0);
    /* The counts around here are totals less one kind. With 4 playlists, among them one master,
       one podcast and one audiobook list, the fields read 4, 0, 3, 1, 3, 0. */
    put16int (cts, (guint16) (p - podcasts));
    put16int (cts, (guint16) masters);
    put16int (cts, (guint16) (p - audiobooks));
    put16int (cts, 0);
    put32_n0 (cts, p);
    put32int_seek (cts, (guint32) (cts->pos - hphs), hphs + 4);

    /* The index of the first track with a persistent id, as a scan of the
     * track list would find it. */
    first_index = g_hash_table_new (g_int64_hash, g_int64_equal);
    i = 0;
    for (gl = itdb->tracks; gl; gl = gl->next, ++i)
    {
        Itdb_Track *tr = gl->data;
        /* The keys point into the tracks themselves, so the tracks must outlive the table. Indexes
           are stored plus one, because a stored 0 would look like a failed lookup; the first track
           of a duplicated id wins. */
        if (!g_hash_table_contains (first_index, &tr->persistent_id))
            g_hash_table_insert (first_index, &tr->persistent_id, GUINT_TO_POINTER (i + 1));
    }

    i = 0;
    for (gl = itdb->playlists; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        guint64 start;
        guint32 kind, listed = 0;
        if (!pl || !pl->members)
            continue;
        /* The kinds are tested in the same order as in the counting loop, so a playlist that meets
           several tests is counted and labelled alike. */
        kind = itdb_playlist_is_mpl (pl) ? 1 : itdb_playlist_is_podcasts (pl) ? 3
               : itdb_playlist_is_audiobooks (pl) ? 4 : 2;
        put32int_seek (cts, (guint32) cts->pos, hphs + 20 + 4 * (guint64) i++);
        start = cts->pos;
        put_header (cts, "lphs");
        put32int (cts, (guint32) -1);
        /* The stored item_count is written, not a count of the members, so it must match the
           length of the list that follows. */
        put32int (cts, (guint32) pl->item_count);
        put32int (cts, (guint32) -1);
        put64int (cts, kind == 1 ? 0 : pl->id);
        put32int (cts, kind);
        put_zeros (cts, 16);
        for (GList *m = pl->members; m; m = m->next)
        {
            Itdb_Track *member = m->data;
            /* Members are matched by persistent id, not by pointer. An id that no track in the
               database has ends the whole write with an error. */
            gpointer index = member ? g_hash_table_lookup (first_index, &member->persistent_id) : NULL;
            if (!index)
            {
                g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "current_track");
                g_hash_table_destroy (first_index);
                g_set_error_literal (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT,
                                     _("Error writing playlists (hphs)"));
                return FALSE;
            }
            put32int (cts, GPOINTER_TO_UINT (index) - 1);
            if (is_podcast_or_audiobook (member))
                ++listed;
        }
        /* Replaces the placeholder with the number of members that are neither podcasts nor
           audiobooks: 5 items with 2 such members give 3. */
        put32int_seek (cts, (guint32) pl->item_count - listed, start + 12);
        put32int_seek (cts, (guint32) (cts->pos - start), start + 4);
    }
    g_hash_table_destroy (first_index);
    return TRUE;
}

/* Fills cts only and touches no file. Version 1 selects the fixed layout; every other value gets
   the tagged one. */
gboolean
itdb_shuffle_build (FExport *fexp, WContents *cts, GError **error)
{
    if (itdb_device_get_shadow_db_version (fexp->itdb->device) == 1)
        return write_fixed (fexp, cts);
    return write_tagged (fexp, cts, error);
}

gboolean
itdb_shuffle_stage (FExport *fexp)
{
    const gchar *mp = itdb_get_mountpoint (fexp->itdb);
    gchar *itunes = mp ? itdb_get_itunes_dir (mp) : NULL;
    WContents *cts;
    gchar *path;
    gboolean ok;

    /* A missing mount point ends up here too, since itunes is then null; the message then names
       the relative folder. */
    if (!itunes)
    {
        gchar *p = g_build_filename (mp ? mp : "", "iPod_Control", "iTunes", NULL);
        g_set_error (&fexp->error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND,
                     _("Path not found: '%s' (or similar)."), p);
        g_free (p);
        return FALSE;
    }
    path = g_build_filename (itunes, "iTunesSD", NULL);
    /* Takes the byte order of the export's main buffer, so both files of one export agree. */
    cts = wcontents_new (path, fexp->wcontents->reversed);
    ok = itdb_shuffle_build (fexp, cts, &fexp->error)
         && itdb_stage_file (fexp, path, cts->contents, cts->pos, &fexp->error);
    wcontents_free (cts);
    g_free (path);
    g_free (itunes);
    return ok;
}

gboolean
itdb_shuffle_write_file (Itdb_iTunesDB *itdb, const gchar *filename, GError **error)
{
    FExport *fexp;
    gboolean ok;

    g_return_val_if_fail (itdb, FALSE);
    g_return_val_if_fail (filename, FALSE);
    g_return_val_if_fail (itdb->device, FALSE);
    /* A byte order already set on the device is kept; only 0 starts the detection. */
    if (itdb->device->byte_order == 0)
        itdb_device_autodetect_endianess (itdb->device);
    fexp = fexport_new (itdb, filename);
    /* The steps stop at the first failure, so the target is replaced only after the whole image
       has been built in memory. */
    ok = prepare_itdb_for_write (fexp)
         && itdb_shuffle_build (fexp, fexp->wcontents, &fexp->error)
         && itdb_safe_write_file (filename, fexp->wcontents->contents, fexp->wcontents->pos,
                                  &fexp->error);
    if (!ok)
    {
        /* A step can fail without setting an error, as write_fixed does on a null track; a general
           one is supplied so that the caller always gets a reason. */
        if (!fexp->error)
            g_set_error_literal (&fexp->error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT,
                                 _("Error writing list of tracks (hths)"));
        /* Stealing the pointer clears the field, so fexport_free no longer sees an error that now
           belongs to the caller. */
        g_propagate_error (error, g_steal_pointer (&fexp->error));
    }
    fexport_free (fexp);
    return ok;
}

gboolean
itdb_shuffle_write (Itdb_iTunesDB *itdb, GError **error)
{
    const gchar *mp;
    gchar *itunes, *path;
    gboolean ok;

    g_return_val_if_fail (itdb, FALSE);
    g_return_val_if_fail (itdb->device, FALSE);
    mp = itdb_get_mountpoint (itdb);
    g_return_val_if_fail (mp, FALSE);
    itunes = itdb_get_itunes_dir (mp);
    if (!itunes)
    {
        gchar *p = g_build_filename (mp, "iPod_Control", "iTunes", NULL);
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND,
                     _("Path not found: '%s' (or similar)."), p);
        g_free (p);
        return FALSE;
    }
    path = g_build_filename (itunes, "iTunesSD", NULL);
    ok = itdb_shuffle_write_file (itdb, path, error);
    g_free (path);
    g_free (itunes);
    /* The rename step runs only after a successful write. If it fails, the result is FALSE
       although the new iTunesSD is already in place. */
    return ok && itdb_rename_files (mp, error);
}
