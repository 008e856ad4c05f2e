/* Play statistics and on-the-go playlists read beside the database during an
 * open. "Play Counts" and "iTunesStats" entries belong to the tracks by
 * position; "PlayCounts.plist" entries by persistent id. */
#include <string.h>
#include <sys/stat.h>

#include <glib-object.h>
#include <glib/gstdio.h>

#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_itunesdb.h"
#include "itdb_paths.h"
#include "itdb_playcounts.h"
#include "itdb_playlist.h"
#include "itdb_plist.h"
#include "itdb_private.h"
#include "itdb_tzinfo.h"

/* The parse keeps its first error. */
static void
set_parse_error (FImport *fimp, GError *err)
{
    /* Takes ownership of err in either case: it is kept as the parse error, or freed when an
       earlier one is already there. Callers must not use it afterwards. */
    if (err == NULL)
        return;
    if (fimp->error == NULL)
        fimp->error = err;
    else
        g_error_free (err);
}

/* Moves a failed read of the contents into the parse error; TRUE when there
 * was one. */
static gboolean
take_contents_error (FImport *fimp, FContents *cts)
{
    if (cts->error == NULL)
        return FALSE;
    set_parse_error (fimp, cts->error);
    /* set_parse_error now owns the error and may have freed it, so the old pointer must go.
       Clearing it also lets the next read be judged on its own. */
    cts->error = NULL;
    return TRUE;
}

/* A side file counts only as a regular file (no folder, device or link:
 * device data never leads a read elsewhere). */
static gboolean
regular_file (const gchar *path, goffset *size)
{
    GStatBuf st;
    /* g_lstat looks at a link itself and does not follow it. A null path, as itdb_get_path gives
       for a missing file, simply counts as no file, and size is then left untouched. */
    if (path == NULL || g_lstat (path, &st) != 0 || !S_ISREG (st.st_mode))
        return FALSE;
    if (size != NULL)
        *size = st.st_size;
    return TRUE;
}

/* Whether len bytes at seek lie in the file, in 64 bits so that no length
 * or count from the file can wrap; the contents' error tells otherwise. */
static gboolean
entry_in_file (FContents *cts, guint64 seek, guint64 len)
{
    /* The first test must come first, because it keeps the subtraction from wrapping. In a file of
       100 bytes, 28 bytes at 96 fail since just 4 are left. */
    if (seek <= cts->length && len <= cts->length - seek)
        return TRUE;
    /* Called for the error it records in the contents. The values are clamped because glong may be
       32 bits wide. */
    check_seek (cts, (glong) MIN (seek, (guint64) G_MAXLONG), (glong) MIN (len, (guint64) G_MAXLONG));
    return FALSE;
}

/* The tag at offset 0, as stored or backwards (the file is then read
 * big-endian). Neither: the parse error, from missing_format and the file
 * name. */
static gboolean
check_file_tag (FImport *fimp, FContents *cts, const gchar *tag, const gchar *missing_format)
{
    if (check_header_seek (cts, tag, 0))
        return TRUE;
    /* A failed read is reported as such and not as a wrong tag, and there is no second try. */
    if (take_contents_error (fimp, cts))
        return FALSE;
    /* The setting stays on after the function returns, so the numbers the caller reads next use
       the same byte order as the tag. The tag must therefore be checked before any of them. */
    fcontents_set_reversed (cts, TRUE);
    if (check_header_seek (cts, tag, 0))
        return TRUE;
    if (!take_contents_error (fimp, cts))
        set_parse_error (fimp, g_error_new (ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT, missing_format,
                                            cts->filename));
    return FALSE;
}

/* A header or entry length of at least minimum; a smaller one is the parse
 * error, from short_format with the file name and the length. */
static gboolean
read_length (FImport *fimp, FContents *cts, glong seek, guint32 minimum, const gchar *short_format,
             guint32 *length)
{
    *length = get32int (cts, seek);
    if (take_contents_error (fimp, cts))
        return FALSE;
    /* The minimum covers the fields that are read without a further check. A longer length is
       accepted, so that files with additional fields still load. */
    if (*length >= minimum)
        return TRUE;
    set_parse_error (fimp, g_error_new (ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT, short_format, cts->filename,
                                        (gint) *length));
    return FALSE;
}

/* A rating of -1 means that the entry carries none. Zero cannot serve for that, since it is a
   rating a file may really hold. */
static PlayCountEntry *
playcount_entry_new (void)
{
    PlayCountEntry *entry = g_new0 (PlayCountEntry, 1);
    entry->rating = -1;
    return entry;
}

void
playcount_entry_free (PlayCountEntry *entry)
{
    g_free (entry);
}

/* Adds what happened since the last sync to the track's totals. The counts are added and not
   assigned, so merging the same entry twice would count its plays twice. */
void
playcount_entry_merge (Itdb_Track *track, const PlayCountEntry *entry)
{
    g_return_if_fail (track != NULL);
    g_return_if_fail (entry != NULL);

    if (entry->rating != -1 && (guint32) entry->rating != track->rating)
    {
        /* The rating being replaced is kept in app_rating. A track at 60 with an entry of 80 ends
           with app_rating 60 and rating 80; an equal rating leaves both fields alone. */
        track->app_rating = (guint8) (track->rating & 0xff);
        track->rating = (guint32) entry->rating;
    }
    /* Zero means no time was recorded, so the track keeps the one it has. The raw and the
       converted value are replaced together to stay in step. */
    if (entry->time_played != 0)
    {
        track->time_played = entry->time_played;
        track->time_played_raw = entry->time_played_raw;
    }
    if (entry->bookmark_ms != 0)
        track->bookmark_ms = entry->bookmark_ms;

    /* The total grows while the recent count is replaced: 10 plays with an entry of 3 give 13 and
       3. An entry without plays resets the recent count to 0 and leaves the mark alone. */
    track->play_count += entry->play_count;
    if (entry->play_count != 0)
    {
        track->unplayed_mark = 1;
        track->recent_play_count = entry->play_count;
    }
    else
        track->recent_play_count = 0;

    track->skip_count += entry->skip_count;
    track->recent_skip_count = entry->skip_count;
}

/* Looks the entry up by id and leaves it in the table, so the order of the tracks does not matter
   here. A null table or track, or an id with no entry, changes nothing. */
void
itdb_track_merge_playcount (GHashTable *playcounts, Itdb_Track *track)
{
    const PlayCountEntry *entry;

    if (playcounts == NULL || track == NULL)
        return;
    /* The table hashes 64-bit keys through a pointer, so the address of the track's id is passed. */
    entry = g_hash_table_lookup (playcounts, &track->persistent_id);
    if (entry != NULL)
        playcount_entry_merge (track, entry);
}

/* Must be called once for each track, in database order: every call uses up the head of the list,
   and one skipped or additional call would shift all later entries to the wrong tracks. Once the
   list is used up, further tracks stay as they are unless there is a table. */
void
playcounts_merge_next (FImport *fimp, Itdb_Track *track)
{
    g_return_if_fail (fimp != NULL);
    g_return_if_fail (track != NULL);

    if (fimp->playcounts != NULL)
    {
        PlayCountEntry *entry = fimp->playcounts->data;
        /* The node is unlinked before the merge, and the entry, now owned here, is freed after it. */
        fimp->playcounts = g_list_delete_link (fimp->playcounts, fimp->playcounts);
        playcount_entry_merge (track, entry);
        playcount_entry_free (entry);
    }
    else if (fimp->playcounts_table != NULL)
        itdb_track_merge_playcount (fimp->playcounts_table, track);
}

/* Drops whatever has not been merged and resets both fields to null, as playcounts_init requires
   before another load. */
void
playcounts_clear (FImport *fimp)
{
    g_return_if_fail (fimp != NULL);

    g_list_free_full (fimp->playcounts, (GDestroyNotify) playcount_entry_free);
    fimp->playcounts = NULL;
    if (fimp->playcounts_table != NULL)
        g_hash_table_destroy (fimp->playcounts_table);
    fimp->playcounts_table = NULL;
}

static Itdb_Device *
fimp_device (FImport *fimp)
{
    return fimp->itdb ? fimp->itdb->device : NULL;
}

/* Zero stands for no time and is not converted, because a converted zero would look like a real
   date to the merge. Without a device there is nothing to convert with, and the result is also 0. */
static time_t
mac_to_host (FImport *fimp, guint32 mactime)
{
    Itdb_Device *device = fimp_device (fimp);
    if (mactime == 0 || device == NULL)
        return 0;
    return (time_t) device_time_mac_to_time_t (device, mactime);
}

/* Either the whole file is taken or nothing: a count that runs past the end of the file frees the
   entries read so far and fails. A partial list would leave some tracks without their counts. */
gboolean
playcounts_read (FImport *fimp, FContents *cts)
{
    guint32 header_length, entry_length, entry_num, i;
    GList *entries = NULL;

    g_return_val_if_fail (fimp != NULL, FALSE);
    g_return_val_if_fail (cts != NULL, FALSE);

    /* The order matters: the tag check settles the byte order in which both lengths are then read. */
    if (!check_file_tag (fimp, cts, "mhdp", _("Not a Play Counts file: '%s' (missing mhdp header)."))
        || !read_length (fimp, cts, 4, 96, _("Play Counts file ('%s'): header length smaller than expected (%d<96)."),
                         &header_length)
        || !read_length (fimp, cts, 8, 12, _("Play Counts file ('%s'): entry length smaller than expected (%d<12)."),
                         &entry_length))
        return FALSE;
    entry_num = get32int (cts, 12);
    if (take_contents_error (fimp, cts))
        return FALSE;

    for (i = 0; i < entry_num; ++i)
    {
        /* Computed in 64 bits from the lengths the file states. With a header of 96 and entries of
           28 bytes, the entry with index 2 starts at 96 + 2 * 28 = 152. */
        guint64 at = (guint64) header_length + (guint64) i * entry_length;
        PlayCountEntry *entry;
        glong seek;

        if (!entry_in_file (cts, at, entry_length))
            break;
        seek = (glong) at;
        entry = playcount_entry_new ();
        entry->play_count = get32int (cts, seek);
        entry->time_played_raw = get32int (cts, seek + 4);
        entry->time_played = mac_to_host (fimp, entry->time_played_raw);
        entry->bookmark_ms = get32int (cts, seek + 8);
        /* Longer entries carry more fields, so each group is read only when the stated length
           covers it. In a 12-byte entry the rating stays -1 and the skip count 0, and the merge
           takes that as nothing to report. */
        if (entry_length >= 16)
            entry->rating = (gint32) get32int (cts, seek + 12);
        if (entry_length >= 20)
            entry->value_16 = get32int (cts, seek + 16);
        if (entry_length >= 28)
        {
            entry->skip_count = get32int (cts, seek + 20);
            entry->last_skipped = mac_to_host (fimp, get32int (cts, seek + 24));
        }
        entries = g_list_prepend (entries, entry);
    }

    if (take_contents_error (fimp, cts))
    {
        g_list_free_full (entries, (GDestroyNotify) playcount_entry_free);
        return FALSE;
    }
    /* Entries were prepended to avoid walking the list each time, so they are turned round here.
       File order has to be restored because entries are matched to tracks by position. */
    fimp->playcounts = g_list_concat (fimp->playcounts, g_list_reverse (entries));
    return TRUE;
}

static gboolean
stats_entry_length_error (FImport *fimp, FContents *cts, guint32 entry_length, guint32 minimum)
{
    /* Two messages so that each is translated whole. */
    const gchar *format = minimum == 18
                              ? _("iTunesStats file ('%s'): entry length smaller than expected (%d<18).")
                              : _("iTunesStats file ('%s'): entry length smaller than expected (%d<32).");
    set_parse_error (fimp, g_error_new (ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT, format,
                                        cts->filename, (gint) entry_length));
    return FALSE;
}

/* There are two layouts, with numbers of 3 or 4 bytes, and no tag in the file tells them apart.
   The device decides, so it must be known before this is called; without one the 4-byte layout is
   assumed. */
gboolean
itunesstats_read (FImport *fimp, FContents *cts)
{
    gboolean form24;
    guint32 entry_num, i;
    guint64 at;
    GList *entries = NULL;

    g_return_val_if_fail (fimp != NULL, FALSE);
    g_return_val_if_fail (cts != NULL, FALSE);

    form24 = fimp_device (fimp) != NULL && itdb_device_get_shadow_db_version (fimp_device (fimp)) == 1;
    entry_num = form24 ? get24lint (cts, 0) : get32lint (cts, 0);
    if (take_contents_error (fimp, cts))
        return FALSE;
    /* Entries begin after two numbers of the layout's width, and the first of them is the count. */
    at = form24 ? 6 : 8;

    for (i = 0; i < entry_num; ++i)
    {
        guint32 minimum = form24 ? 18 : 32;
        guint32 entry_length;
        PlayCountEntry *entry;
        glong seek;

        /* The length field has to lie in the file before it can be read. The whole entry is
           checked again below, once its length is known. */
        if (!entry_in_file (cts, at, form24 ? 3 : 4))
            break;
        seek = (glong) at;
        entry_length = form24 ? get24lint (cts, seek) : get32lint (cts, seek);
        /* Besides covering the fields read below, the minimum makes each round move forward. A
           length of 0 would otherwise read the same entry again and again. */
        if (entry_length < minimum)
        {
            g_list_free_full (entries, (GDestroyNotify) playcount_entry_free);
            return stats_entry_length_error (fimp, cts, entry_length, minimum);
        }
        if (!entry_in_file (cts, at, entry_length))
            break;

        entry = playcount_entry_new ();
        if (form24)
        {
            entry->bookmark_ms = get24lint (cts, seek + 3);
            entry->stats_value_6 = get24lint (cts, seek + 6);
            entry->stats_value_9 = get24lint (cts, seek + 9);
            entry->play_count = get24lint (cts, seek + 12);
            entry->skipped = get24lint (cts, seek + 15);
        }
        else
        {
            entry->bookmark_ms = get32lint (cts, seek + 4);
            entry->play_count = get32lint (cts, seek + 8);
            entry->time_played_raw = get32lint (cts, seek + 12);
            entry->time_played = mac_to_host (fimp, entry->time_played_raw);
            entry->skipped = get32lint (cts, seek + 16);
            entry->last_skipped = mac_to_host (fimp, get32lint (cts, seek + 20));
        }
        entries = g_list_prepend (entries, entry);
        /* Each entry states its own length, so positions are summed and not multiplied. In the
           4-byte layout an entry of 32 bytes at 8 puts the next one at 40, and additional bytes at
           the end of an entry are skipped. */
        at += entry_length;
    }

    if (take_contents_error (fimp, cts))
    {
        g_list_free_full (entries, (GDestroyNotify) playcount_entry_free);
        return FALSE;
    }
    fimp->playcounts = g_list_concat (fimp->playcounts, g_list_reverse (entries));
    return TRUE;
}

/* An integer of a track dictionary; 0 when missing or not an integer. */
static gint64
plist_int (GHashTable *dict, const gchar *key)
{
    /* The value still belongs to the dictionary and must not be freed. */
    GValue *value = g_hash_table_lookup (dict, key);
    if (value == NULL || !G_VALUE_HOLDS_INT64 (value))
        return 0;
    return g_value_get_int64 (value);
}

/* A file that cannot be parsed is an error, while a property list without usable tracks counts as
   having no play counts and gives TRUE. Entries go into the table and not the list, since they
   name their tracks by id. */
gboolean
playcounts_plist_read (FImport *fimp, const gchar *filename)
{
    GError *err = NULL;
    GValue *plist_data;
    GHashTable *root, *table;
    GValue *tracks;
    GArray *array;
    guint i;

    g_return_val_if_fail (fimp != NULL, FALSE);
    g_return_val_if_fail (filename != NULL, FALSE);

    plist_data = itdb_plist_parse_from_file (filename, &err);
    if (plist_data == NULL)
    {
        /* The parser may give null without an error; one is made here so that a FALSE result comes
           with a parse error. */
        if (err == NULL)
            err = g_error_new (ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT,
                               _("Play counts file '%s' could not be read as a property list."),
                               filename);
        set_parse_error (fimp, err);
        return FALSE;
    }

    if (!G_VALUE_HOLDS (plist_data, G_TYPE_HASH_TABLE))
    {
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "G_VALUE_HOLDS (plist_data, G_TYPE_HASH_TABLE)");
        goto done;
    }
    root = g_value_get_boxed (plist_data);
    tracks = root ? g_hash_table_lookup (root, "tracks") : NULL;
    if (tracks == NULL || !G_VALUE_HOLDS (tracks, G_TYPE_ARRAY) || g_value_get_boxed (tracks) == NULL)
        goto done;
    array = g_value_get_boxed (tracks);

    /* The table owns both keys and entries, so an entry that is replaced or left over is freed
       along with its key. */
    table = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free,
                                   (GDestroyNotify) playcount_entry_free);
    for (i = 0; i < array->len; ++i)
    {
        GValue *item = &g_array_index (array, GValue, i);
        GHashTable *dict;
        GValue *pid;
        PlayCountEntry *entry;
        guint64 *key;
        gint64 rating;

        /* An item that is not a dictionary, or has no integer id, is passed over without failing
           the rest. */
        if (!G_VALUE_HOLDS (item, G_TYPE_HASH_TABLE) || (dict = g_value_get_boxed (item)) == NULL)
            continue;
        pid = g_hash_table_lookup (dict, "persistentID");
        if (pid == NULL || !G_VALUE_HOLDS_INT64 (pid))
            continue;

        entry = playcount_entry_new ();
        entry->play_count = (guint32) plist_int (dict, "playCount");
        entry->time_played_raw = (guint32) plist_int (dict, "playMacOSDate");
        entry->time_played = mac_to_host (fimp, entry->time_played_raw);
        entry->skip_count = (guint32) plist_int (dict, "skipCount");
        entry->last_skipped = mac_to_host (fimp, (guint32) plist_int (dict, "skipMacOSDate"));
        entry->bookmark_ms = (guint32) plist_int (dict, "bookmarkTimeInMS");
        rating = (gint32) (guint32) plist_int (dict, "userRating");
        /* Zero is also what plist_int gives for a missing key, so it is taken as no rating and the
           track keeps its own. A rating of 0 in this file therefore does not clear the track's
           rating. */
        entry->rating = rating == 0 ? -1 : (gint32) rating;

        /* The key needs its own allocation because the table keeps the pointer and frees it later. */
        key = g_new (guint64, 1);
        *key = (guint64) g_value_get_int64 (pid);
        /* A later dictionary with the same id replaces the earlier one. */
        g_hash_table_insert (table, key, entry);
    }
    if (fimp->playcounts_table != NULL)
        g_hash_table_destroy (fimp->playcounts_table);
    fimp->playcounts_table = table;

done:
    /* Unsetting releases the contents and g_free the GValue itself. The root dictionary and the
       tracks are borrowed from it, so this has to come after the loop. */
    g_value_unset (plist_data);
    g_free (plist_data);
    return TRUE;
}

/* Opens the file, hands it to the reader and frees the contents whatever the outcome. Readers must
   therefore not keep pointers into them. */
static gboolean
read_file_with (FImport *fimp, const gchar *path, gsize minimum,
                gboolean (*reader) (FImport *, FContents *))
{
    GError *err = NULL;
    FContents *cts = fcontents_read (path, &err);
    gboolean ok;

    if (cts == NULL)
    {
        set_parse_error (fimp, err);
        return FALSE;
    }
    /* Too small a file means no play counts. */
    ok = cts->length < minimum ? TRUE : reader (fimp, cts);
    fcontents_free (cts);
    return ok;
}

/* Loads at most one of the three files, before the tracks that playcounts_merge_next will serve.
   Having none of them is success with nothing to merge. */
gboolean
playcounts_init (FImport *fimp)
{
    gchar *dirname, *plcname, *istname, *plistname;
    goffset size = 0;
    gboolean result = TRUE;

    g_return_val_if_fail (fimp != NULL, FALSE);
    /* Needs a fresh state: an earlier error would hide a new one, and left-over entries would
       shift the matching by position. */
    g_return_val_if_fail (fimp->error == NULL, FALSE);
    g_return_val_if_fail (fimp->playcounts == NULL, FALSE);
    g_return_val_if_fail (fimp->playcounts_table == NULL, FALSE);
    g_return_val_if_fail (fimp->itdb != NULL, FALSE);
    g_return_val_if_fail (fimp->itdb->filename != NULL, FALSE);

    dirname = g_path_get_dirname (fimp->itdb->filename);
    plcname = itdb_get_path (dirname, "Play Counts");
    istname = itdb_get_path (dirname, "iTunesStats");
    plistname = itdb_get_path (dirname, "PlayCounts.plist");

    /* The first file that exists wins, even when it is too small to hold entries; the others are
       then not looked at. */
    if (regular_file (plcname, NULL))
        result = read_file_with (fimp, plcname, ITDB_PLAYCOUNTS_MIN_SIZE, playcounts_read);
    else if (regular_file (istname, NULL))
        result = read_file_with (fimp, istname, ITDB_ITUNESSTATS_MIN_SIZE, itunesstats_read);
    else if (regular_file (plistname, &size) && size >= 1)
        result = playcounts_plist_read (fimp, plistname);

    /* After a failure nothing is left that a later merge could apply. */
    if (!result)
        playcounts_clear (fimp);
    g_free (dirname);
    g_free (plcname);
    g_free (istname);
    g_free (plistname);
    return result;
}

/* Entries are positions in the track list, so the tracks must already be loaded, and still in
   database order, when this runs. */
gboolean
process_OTG_file (FImport *fimp, FContents *cts, const gchar *plname)
{
    guint32 header_length, entry_length, entry_num, i;
    Itdb_iTunesDB *itdb;
    Itdb_Playlist *pl;
    GPtrArray *tracks;
    GList *gl, *members = NULL;

    g_return_val_if_fail (fimp != NULL, FALSE);
    g_return_val_if_fail (fimp->itdb != NULL, FALSE);
    g_return_val_if_fail (cts != NULL, FALSE);
    g_return_val_if_fail (plname != NULL, FALSE);
    itdb = fimp->itdb;

    if (!check_file_tag (fimp, cts, "mhpo", _("Not a OTG playlist file: '%s' (missing mhpo header)."))
        || !read_length (fimp, cts, 4, 20, _("OTG playlist file ('%s'): header length smaller than expected (%d<20)."),
                         &header_length)
        || !read_length (fimp, cts, 8, 4, _("OTG playlist file ('%s'): entry length smaller than expected (%d<4)."),
                         &entry_length))
        return FALSE;
    entry_num = get32int (cts, 12);
    if (take_contents_error (fimp, cts))
        return FALSE;
    /* An empty file is fine but adds no playlist. */
    if (entry_num == 0)
        return TRUE;

    pl = itdb_playlist_new (plname, FALSE);
    /* The playlist joins the database before its entries are read. If one of them is bad, the
       playlist stays there with the members found up to that point, although the result is FALSE. */
    itdb_playlist_add (itdb, pl, -1);

    /* Index lookups by position without walking the track list each time. */
    tracks = g_ptr_array_new ();
    for (gl = itdb->tracks; gl != NULL; gl = gl->next)
        g_ptr_array_add (tracks, gl->data);

    /* Members are collected newest first and turned round once: appending
     * each would walk the list. */
    for (i = 0; i < entry_num; ++i)
    {
        guint64 at = (guint64) header_length + (guint64) i * entry_length;
        guint32 index;
        Itdb_Track *track;

        /* Just the 4 bytes of the index are needed, so the last entry may be cut short after them. */
        if (!entry_in_file (cts, at, 4))
            break;
        index = get32int (cts, (glong) at);
        /* Indexes count from 0: with 50 tracks, 49 is the last valid one and 50 ends the reading
           with an error. */
        if (index >= tracks->len)
        {
            set_parse_error (fimp, g_error_new (ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT,
                                                _("OTG playlist file '%s': reference to non-existent track (%d)."),
                                                cts->filename, (gint) index));
            break;
        }
        track = g_ptr_array_index (tracks, index);
        track->itdb = itdb;
        members = g_list_prepend (members, track);
    }
    /* Reached after an error too, so that the members collected so far get an owner. */
    pl->members = g_list_concat (pl->members, g_list_reverse (members));
    /* Frees the array of pointers; the tracks belong to the database. */
    g_ptr_array_free (tracks, TRUE);
    take_contents_error (fimp, cts);
    return fimp->error == NULL;
}

/* Reads the numbered files until one is missing, so a gap in the numbering ends the search.
   Playlist numbers run one ahead of the file suffix: OTGPlaylistInfo becomes "OTG Playlist 1" and
   OTGPlaylistInfo_1 becomes "OTG Playlist 2". */
gboolean
read_OTG_playlists (FImport *fimp)
{
    gchar *dirname, *otgname;
    gint n = 1;

    g_return_val_if_fail (fimp != NULL, FALSE);
    g_return_val_if_fail (fimp->itdb != NULL, FALSE);
    g_return_val_if_fail (fimp->itdb->filename != NULL, FALSE);

    dirname = g_path_get_dirname (fimp->itdb->filename);
    otgname = itdb_get_path (dirname, "OTGPlaylistInfo");
    while (regular_file (otgname, NULL))
    {
        GError *err = NULL;
        FContents *cts = fcontents_read (otgname, &err);
        gchar *plname, *name;

        g_free (otgname);
        /* Cleared because the loop can be left before a new name is set, and the g_free after the
           loop would then free the old one twice. */
        otgname = NULL;
        if (cts == NULL)
        {
            set_parse_error (fimp, err);
            break;
        }
        plname = g_strdup_printf (_("OTG Playlist %d"), n);
        if (plname == NULL)
            plname = g_strdup (_("OTG Playlist"));
        process_OTG_file (fimp, cts, plname);
        g_free (plname);
        fcontents_free (cts);
        /* The result of process_OTG_file is not used; the parse error tells whether to go on.
           After a bad file the following ones are not read. */
        if (fimp->error != NULL)
            break;

        name = g_strdup_printf ("OTGPlaylistInfo_%d", n);
        /* Null when there is no such file, which ends the loop through regular_file. */
        otgname = itdb_get_path (dirname, name);
        g_free (name);
        ++n;
    }
    g_free (otgname);
    g_free (dirname);
    return fimp->error == NULL;
}
