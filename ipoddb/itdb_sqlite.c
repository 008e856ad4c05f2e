/* Writer of the SQLite databases in "iTunes Library.itlp": the library,
 * locations, play statistics, chapters and the Genius tables, plus
 * the signed block checksums of "Locations.itdb". They are built in a
 * private work folder (starting from the device's own "Extras.itdb" and
 * "Genius.itdb") and staged beside the device's files; the database writer
 * puts them in place once the music database is written. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <sqlite3.h>

#include "itdb_sqlite.h"
#include "itdb_itunesdb_write.h"
#include "itdb_write_private.h"
#include "itdb_device.h"
#include "itdb_file.h"
#include "itdb_hash72.h"
#include "itdb_hash_common.h"
#include "itdb_paths.h"
#include "itdb_playlist.h"

#define DB_TAG "itdb_database"
/* Bytes covered by one digest in "Locations.itdb.cbk". */
#define CBK_BLOCK 1024
/* Seconds from the start of 1970 to the start of 2001 (UTC), the zero point of the times stored
   here. With a value_108 of 3600, db_time turns 978310900 into 100. */
#define EPOCH_2001 978307200

/* ---- helpers ------------------------------------------------------------- */

static gint64
db_time (Itdb_iTunesDB *itdb, gint64 t)
{
    /* 0 means no time, as everywhere in the database. */
    return t ? t - itdb->value_108 - EPOCH_2001 : 0;
}

/* Runs each statement of the string in turn and stops at the first that fails. Failures go to
   stderr and not into a GError, so callers only learn that something failed. A schema string that
   fails midway leaves its transaction open, which close_db then rolls back. */
static gboolean
exec_sql (sqlite3 *db, const gchar *sql)
{
    gchar *msg = NULL;
    if (sqlite3_exec (db, sql, NULL, NULL, &msg) == SQLITE_OK)
        return TRUE;
    fprintf (stderr, "[%s] sqlite3_exec error: %s\n", DB_TAG, sqlite3_errmsg (db));
    if (msg)
        fprintf (stderr, "[%s] additional error information: %s\n", DB_TAG, msg);
    sqlite3_free (msg);
    return FALSE;
}

/* Gives NULL on failure. Since sqlite3_finalize accepts NULL, callers prepare a whole batch, test
   it in one condition and clean up without looking at each statement. */
static sqlite3_stmt *
prepare (sqlite3 *db, const gchar *sql)
{
    sqlite3_stmt *stmt = NULL;
    if (sqlite3_prepare_v2 (db, sql, -1, &stmt, NULL) != SQLITE_OK)
    {
        fprintf (stderr, "[%s] sqlite3_prepare error: %s\n", DB_TAG, sqlite3_errmsg (db));
        return NULL;
    }
    return stmt;
}

/* Runs a bound statement and resets it; FALSE (reported) on failure. */
static gboolean
step (sqlite3_stmt *stmt, gint number)
{
    /* The result is kept before the reset. Clearing the bindings means that a column not bound for
       the next row becomes NULL instead of repeating the value of this row. The statements run
       here return no rows, so SQLITE_DONE is the only success. A positive number is printed to
       tell which statement failed. */
    gint rc = sqlite3_step (stmt);
    sqlite3_reset (stmt);
    sqlite3_clear_bindings (stmt);
    if (rc == SQLITE_DONE)
        return TRUE;
    if (number > 0)
        fprintf (stderr, "[%s] %d sqlite3_step returned %d\n", DB_TAG, number, rc);
    else
        fprintf (stderr, "[%s] sqlite3_step returned %d\n", DB_TAG, rc);
    return FALSE;
}

/* Binds the first non-empty text of the candidates, else NULL. */
static void
bind_first_text (sqlite3_stmt *stmt, gint index, const gchar *a, const gchar *b)
{
    /* An empty string counts as missing, so a tag of "" is stored as NULL. SQLITE_TRANSIENT makes
       SQLite copy the text, which therefore need not outlive the call. */
    const gchar *text = a && *a ? a : b && *b ? b : NULL;
    if (text)
        sqlite3_bind_text (stmt, index, text, -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null (stmt, index);
}

static void
bind_text (sqlite3_stmt *stmt, gint index, const gchar *text)
{
    bind_first_text (stmt, index, text, NULL);
}

/* SQLite integers are signed 64-bit, so an id with its top bit set is stored as a negative number:
   0xFFFFFFFFFFFFFFFF becomes -1. The bits stay the same, and rows in different tables still match
   as long as each id passes through here. */
static gint64
pid (guint64 id)
{
    return (gint64) id;
}

/* Opens path afresh (an old file of that name is deleted first when
 * fresh). */
static sqlite3 *
open_db (const gchar *path, gboolean fresh)
{
    sqlite3 *db = NULL;
    printf ("[%s] Processing '%s'\n", DB_TAG, path);
    /* A leftover file would already hold the tables, and the CREATE TABLE statements would fail on
       it. Callers that continue an existing database pass FALSE. */
    if (fresh && g_file_test (path, G_FILE_TEST_EXISTS) && g_unlink (path) != 0)
    {
        fprintf (stderr, "[%s] could not delete '%s': %s\n", DB_TAG, path, g_strerror (errno));
        return NULL;
    }
    /* SQLite usually hands back a handle even when opening fails; it carries the error text and
       must still be closed. */
    if (sqlite3_open (path, &db) != SQLITE_OK)
    {
        fprintf (stderr, "Error opening database '%s': %s\n", path, sqlite3_errmsg (db));
        sqlite3_close (db);
        return NULL;
    }
    /* Does without waiting for the disk at each commit. The databases are built in a work folder
       and copied out only when finished, so a half-written one after a crash is of no consequence
       to the device's files. */
    if (!exec_sql (db, "PRAGMA synchronous = OFF;"))
    {
        sqlite3_close (db);
        return NULL;
    }
    return db;
}

/* Ends the transaction the caller began and closes the handle: COMMIT if ok, else ROLLBACK. The
   result of the rollback is ignored because a caller may fail before any transaction is open.
   Statements must be finalized first, since sqlite3_close refuses a handle that still has some and
   the write would then count as failed. */
static gboolean
close_db (sqlite3 *db, gboolean ok, const gchar *path)
{
    if (ok)
        ok = exec_sql (db, "COMMIT;");
    else
        sqlite3_exec (db, "ROLLBACK;", NULL, NULL, NULL);
    if (sqlite3_close (db) != SQLITE_OK)
        ok = FALSE;
    if (ok)
        printf ("[%s] done.\n", DB_TAG);
    (void) path;
    return ok;
}

/* ---- Dynamic.itdb -------------------------------------------------------- */

static const gchar DYNAMIC_SCHEMA[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE item_stats (item_pid INTEGER NOT NULL, has_been_played INTEGER DEFAULT 0, date_played INTEGER DEFAULT 0, play_count_user INTEGER DEFAULT 0, play_count_recent INTEGER DEFAULT 0, date_skipped INTEGER DEFAULT 0, skip_count_user INTEGER DEFAULT 0, skip_count_recent INTEGER DEFAULT 0, bookmark_time_ms REAL, bookmark_time_ms_common REAL, user_rating INTEGER DEFAULT 0, user_rating_common INTEGER DEFAULT 0, rental_expired INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0, deleted INTEGER DEFAULT 0, has_changes INTEGER DEFAULT 0, PRIMARY KEY (item_pid));"
    "CREATE TABLE container_ui (container_pid INTEGER NOT NULL, play_order INTEGER DEFAULT 0, is_reversed INTEGER DEFAULT 0, album_field_order INTEGER DEFAULT 0, repeat_mode INTEGER DEFAULT 0, shuffle_items INTEGER DEFAULT 0, has_been_shuffled INTEGER DEFAULT 0, PRIMARY KEY (container_pid));"
    "CREATE TABLE rental_info (item_pid INTEGER NOT NULL, rental_date_started INTEGER DEFAULT 0, rental_duration INTEGER DEFAULT 0, rental_playback_date_started INTEGER DEFAULT 0, rental_playback_duration INTEGER DEFAULT 0, is_demo INTEGER DEFAULT 0, PRIMARY KEY (item_pid));"
    "COMMIT;";

/* Writes one item_stats row per track that has a device path and one container_ui row per
   playlist. The result of each row is not used: a rejected row, such as a second track with the
   same persistent_id, is reported by step and the remaining rows are still written. */
static gboolean
write_dynamic (Itdb_iTunesDB *itdb, const gchar *path)
{
    sqlite3 *db = open_db (path, TRUE);
    sqlite3_stmt *stats = NULL, *ui = NULL;
    gboolean ok = FALSE;

    if (!db)
        return FALSE;
    /* The tables must exist before the statements are prepared, because SQLite looks up table
       names at that point. The schema commits its own transaction, so the BEGIN below opens a
       second one, which close_db ends. */
    if (!exec_sql (db, DYNAMIC_SCHEMA))
        goto out;
    stats = prepare (db, "INSERT INTO item_stats (item_pid, has_been_played, date_played, play_count_user, play_count_recent, date_skipped, skip_count_user, skip_count_recent, bookmark_time_ms, bookmark_time_ms_common, user_rating, user_rating_common) VALUES (?,?,?,?,?,?,?,?,?,?,?,?);");
    ui = prepare (db, "INSERT INTO container_ui (container_pid, play_order, is_reversed, album_field_order, repeat_mode, shuffle_items, has_been_shuffled) VALUES (?,?,?,?,?,?,?);");
    if (!stats || !ui || !exec_sql (db, "BEGIN;"))
        goto out;
    /* An empty library is no error: the database is still created, with empty tables. */
    if (!itdb->tracks)
        printf ("[%s] - No tracks available, none written.\n", DB_TAG);
    for (GList *gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        /* A track without a path has no file on the device, so it gets no statistics row.
           write_locations skips the same tracks. */
        if (!tr->device_path)
            continue;
        sqlite3_bind_int64 (stats, 1, pid (tr->persistent_id));
        /* Derived from the total play count: 0 plays give 0, any other count gives 1. */
        sqlite3_bind_int (stats, 2, tr->play_count ? 1 : 0);
        sqlite3_bind_int64 (stats, 3, db_time (itdb, tr->time_played));
        sqlite3_bind_int64 (stats, 4, tr->play_count);
        sqlite3_bind_int64 (stats, 5, tr->recent_play_count);
        sqlite3_bind_int64 (stats, 6, db_time (itdb, (gint64) tr->last_skipped));
        sqlite3_bind_int64 (stats, 7, tr->skip_count);
        sqlite3_bind_int64 (stats, 8, tr->recent_skip_count);
        sqlite3_bind_double (stats, 9, tr->bookmark_ms);
        sqlite3_bind_double (stats, 10, tr->bookmark_ms);
        sqlite3_bind_int64 (stats, 11, tr->rating);
        sqlite3_bind_int64 (stats, 12, tr->app_rating);
        step (stats, 0);
    }
    for (GList *gl = itdb->playlists; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        sqlite3_bind_int64 (ui, 1, pid (pl->id));
        sqlite3_bind_int (ui, 2, pl->sort_order == 24 ? 39 : 7);
        sqlite3_bind_int (ui, 3, 0);
        sqlite3_bind_int (ui, 4, 1);
        sqlite3_bind_int (ui, 5, 0);
        sqlite3_bind_int (ui, 6, 0);
        sqlite3_bind_int (ui, 7, 0);
        step (ui, 0);
    }
    ok = TRUE;
out:
    /* Reached from every exit after opening. Statements not yet prepared are NULL, which
       finalizing ignores, and this has to come before close_db. */
    sqlite3_finalize (stats);
    sqlite3_finalize (ui);
    return close_db (db, ok, path);
}

/* ---- Extras.itdb and Genius.itdb ----------------------------------------- */

static const gchar EXTRAS_SCHEMA[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE chapter (item_pid INTEGER NOT NULL, data BLOB, PRIMARY KEY (item_pid));"
    "CREATE TABLE lyrics (item_pid INTEGER NOT NULL, checksum INTEGER, lyrics TEXT, PRIMARY KEY (item_pid));"
    "ANALYZE sqlite_master;"
    "CREATE TABLE db_schema_upgrade_info (user_version INTEGER, device_version INTEGER);"
    "INSERT INTO db_schema_upgrade_info VALUES (8, 19);"
    "COMMIT;";

/* Used only when the device has no "Genius.itdb" to start from; a copied file keeps the tables it
   came with. */
static const gchar GENIUS_SCHEMA[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE genius_metadata (genius_id INTEGER NOT NULL, version INTEGER, data BLOB, PRIMARY KEY (genius_id));"
    "CREATE TABLE genius_similarities (genius_id INTEGER NOT NULL, version INTEGER, data BLOB, PRIMARY KEY (genius_id));"
    "CREATE TABLE genius_config (id INTEGER NOT NULL, version INTEGER, default_num_results INTEGER DEFAULT 0, min_num_results INTEGER DEFAULT 0, data BLOB, PRIMARY KEY (id), UNIQUE (version));"
    "COMMIT;";

/* Continues the copy that take_device_file placed at path, or creates the tables if there is none.
   Only the chapter table is rebuilt from the tracks; lyrics and other rows of the device's file
   stay as they are. */
static gboolean
write_extras (Itdb_iTunesDB *itdb, const gchar *path)
{
    /* Asked before opening, because opening may itself create the file and the answer would then
       be useless for deciding whether the schema is needed. */
    gboolean existed = g_file_test (path, G_FILE_TEST_EXISTS);
    sqlite3 *db = open_db (path, FALSE);
    sqlite3_stmt *chapter = NULL;
    gboolean ok = FALSE;

    if (!db)
        return FALSE;
    if (!existed && !exec_sql (db, EXTRAS_SCHEMA))
        goto out;
    chapter = prepare (db, "INSERT INTO chapter (item_pid, data) VALUES (?,?);");
    /* The old rows are deleted inside the transaction, so a failure after this point rolls back to
       the chapters the file had. Without the delete, a track that already has a row would violate
       the primary key. */
    if (!chapter || !exec_sql (db, "BEGIN;") || !exec_sql (db, "DELETE FROM chapter;"))
        goto out;
    for (GList *gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        GByteArray *bytes;
        /* Tracks without chapters get no row at all, and a row from an earlier write has just been
           deleted. */
        if (!tr->chapterdata || !tr->chapterdata->chapters)
            continue;
        bytes = itdb_chapterdata_to_bytes (tr->chapterdata, FALSE);
        sqlite3_bind_int64 (chapter, 1, pid (tr->persistent_id));
        /* SQLite takes its own copy of the blob, so the byte array can be released once the row is
           written. */
        sqlite3_bind_blob (chapter, 2, bytes->data, (int) bytes->len, SQLITE_TRANSIENT);
        step (chapter, 0);
        g_byte_array_unref (bytes);
    }
    ok = TRUE;
out:
    sqlite3_finalize (chapter);
    return close_db (db, ok, path);
}

/* Adds no rows. A new file gets the empty tables, and an existing one only passes through an empty
   transaction. The BEGIN is still needed, because the COMMIT in close_db fails when no transaction
   is open. */
static gboolean
write_genius (const gchar *path)
{
    gboolean existed = g_file_test (path, G_FILE_TEST_EXISTS);
    sqlite3 *db = open_db (path, FALSE);
    gboolean ok;

    if (!db)
        return FALSE;
    ok = (existed || exec_sql (db, GENIUS_SCHEMA)) && exec_sql (db, "BEGIN;");
    return close_db (db, ok, path);
}

/* ---- Library.itdb -------------------------------------------------------- */

static const gchar LIBRARY_SCHEMA[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE version_info (id INTEGER PRIMARY KEY, major INTEGER, minor INTEGER, compatibility INTEGER DEFAULT 0, update_level INTEGER DEFAULT 0, device_update_level INTEGER DEFAULT 0, platform INTEGER DEFAULT 0);"
    "CREATE TABLE db_info (pid INTEGER NOT NULL, primary_container_pid INTEGER, media_folder_url TEXT, audio_language INTEGER, subtitle_language INTEGER, genius_cuid TEXT, bib BLOB, rib BLOB, PRIMARY KEY (pid));"
    "CREATE TABLE item (pid INTEGER NOT NULL, revision_level INTEGER, media_kind INTEGER DEFAULT 0, is_song INTEGER DEFAULT 0, is_audio_book INTEGER DEFAULT 0, is_music_video INTEGER DEFAULT 0, is_movie INTEGER DEFAULT 0, is_tv_show INTEGER DEFAULT 0, is_ringtone INTEGER DEFAULT 0, is_voice_memo INTEGER DEFAULT 0, is_rental INTEGER DEFAULT 0, is_podcast INTEGER DEFAULT 0, date_modified INTEGER DEFAULT 0, date_backed_up INTEGER DEFAULT 0, year INTEGER DEFAULT 0, content_rating INTEGER DEFAULT 0, content_rating_level INTEGER DEFAULT 0, is_compilation INTEGER, is_user_disabled INTEGER DEFAULT 0, remember_bookmark INTEGER DEFAULT 0, exclude_from_shuffle INTEGER DEFAULT 0, part_of_gapless_album INTEGER DEFAULT 0, artwork_status INTEGER, artwork_cache_id INTEGER DEFAULT 0, start_time_ms REAL DEFAULT 0, stop_time_ms REAL DEFAULT 0, total_time_ms REAL DEFAULT 0, total_burn_time_ms REAL, track_number INTEGER DEFAULT 0, track_count INTEGER DEFAULT 0, disc_number INTEGER DEFAULT 0, disc_count INTEGER DEFAULT 0, bpm INTEGER DEFAULT 0, relative_volume INTEGER, eq_preset TEXT, radio_stream_status TEXT, genius_id INTEGER DEFAULT 0, genre_id INTEGER DEFAULT 0, category_id INTEGER DEFAULT 0, album_pid INTEGER DEFAULT 0, artist_pid INTEGER DEFAULT 0, composer_pid INTEGER DEFAULT 0, title TEXT, artist TEXT, album TEXT, album_artist TEXT, composer TEXT, sort_title TEXT, sort_artist TEXT, sort_album TEXT, sort_album_artist TEXT, sort_composer TEXT, title_order INTEGER, artist_order INTEGER, album_order INTEGER, genre_order INTEGER, composer_order INTEGER, album_artist_order INTEGER, album_by_artist_order INTEGER, series_name_order INTEGER, comment TEXT, grouping TEXT, description TEXT, description_long TEXT, PRIMARY KEY (pid));"
    "CREATE TABLE avformat_info (item_pid INTEGER NOT NULL, sub_id INTEGER NOT NULL DEFAULT 0, audio_format INTEGER, bit_rate INTEGER DEFAULT 0, sample_rate REAL DEFAULT 0, duration INTEGER, gapless_heuristic_info INTEGER, gapless_encoding_delay INTEGER, gapless_encoding_drain INTEGER, gapless_last_frame_resynch INTEGER, analysis_inhibit_flags INTEGER, audio_fingerprint INTEGER, volume_normalization_energy INTEGER, PRIMARY KEY (item_pid,sub_id));"
    "CREATE TABLE video_info (item_pid INTEGER NOT NULL, has_alternate_audio INTEGER, has_subtitles INTEGER, characteristics_valid INTEGER, has_closed_captions INTEGER, is_self_contained INTEGER, is_compressed INTEGER, is_anamorphic INTEGER, season_number INTEGER, audio_language INTEGER, audio_track_index INTEGER, audio_track_id INTEGER, subtitle_language INTEGER, subtitle_track_index INTEGER, subtitle_track_id INTEGER, series_name TEXT, sort_series_name TEXT, episode_id TEXT, episode_sort_id INTEGER, network_name TEXT, extended_content_rating TEXT, movie_info TEXT, PRIMARY KEY (item_pid));"
    "CREATE TABLE video_characteristics (item_pid INTEGER, sub_id INTEGER DEFAULT 0, track_id INTEGER, height INTEGER, width INTEGER, depth INTEGER, codec INTEGER, frame_rate REAL, percentage_encrypted REAL, bit_rate INTEGER, peak_bit_rate INTEGER, buffer_size INTEGER, profile INTEGER, level INTEGER, complexity_level INTEGER, UNIQUE (item_pid,sub_id,track_id));"
    "CREATE TABLE store_info (item_pid INTEGER NOT NULL, store_kind INTEGER, date_purchased INTEGER DEFAULT 0, date_released INTEGER DEFAULT 0, account_id INTEGER, key_versions INTEGER, key_platform_id INTEGER, key_id INTEGER, key_id2 INTEGER, store_item_id INTEGER, artist_id INTEGER, composer_id INTEGER, genre_id INTEGER, playlist_id INTEGER, storefront_id INTEGER, store_link_id INTEGER, relevance REAL, popularity REAL, PRIMARY KEY (item_pid));"
    "CREATE TABLE store_link (id INTEGER NOT NULL, url TEXT, PRIMARY KEY (id));"
    "CREATE TABLE podcast_info (item_pid INTEGER NOT NULL, date_released INTEGER DEFAULT 0, external_guid TEXT, feed_url TEXT, feed_keywords TEXT, PRIMARY KEY (item_pid));"
    "CREATE TABLE container (pid INTEGER NOT NULL, distinguished_kind INTEGER, date_created INTEGER, date_modified INTEGER, name TEXT, name_order INTEGER, parent_pid INTEGER, media_kinds INTEGER, workout_template_id INTEGER, is_hidden INTEGER, smart_is_folder INTEGER, smart_is_dynamic INTEGER, smart_is_filtered INTEGER, smart_is_genius INTEGER, smart_enabled_only INTEGER, smart_is_limited INTEGER, smart_limit_kind INTEGER, smart_limit_order INTEGER, smart_limit_value INTEGER, smart_reverse_limit_order INTEGER, smart_criteria BLOB, description TEXT, PRIMARY KEY (pid));"
    "CREATE TABLE item_to_container (item_pid INTEGER, container_pid INTEGER, physical_order INTEGER, shuffle_order INTEGER);"
    "CREATE TABLE container_seed (container_pid INTEGER NOT NULL, item_pid INTEGER NOT NULL, seed_order INTEGER DEFAULT 0, UNIQUE (container_pid,item_pid));"
    "CREATE TABLE album (pid INTEGER NOT NULL, kind INTEGER, artwork_status INTEGER, artwork_item_pid INTEGER, artist_pid INTEGER, user_rating INTEGER, name TEXT, name_order INTEGER, all_compilations INTEGER, feed_url TEXT, season_number INTEGER, PRIMARY KEY (pid));"
    "CREATE TABLE item_to_album (item_pid INTEGER, album_pid INTEGER);"
    "CREATE TABLE artist (pid INTEGER NOT NULL, kind INTEGER, artwork_status INTEGER, artwork_album_pid INTEGER, name TEXT, name_order INTEGER, sort_name TEXT, PRIMARY KEY (pid));"
    "CREATE TABLE item_to_artist (item_pid INTEGER, artist_pid INTEGER);"
    "CREATE TABLE composer (pid INTEGER NOT NULL, name TEXT, name_order INTEGER, sort_name TEXT, PRIMARY KEY (pid));"
    "CREATE TABLE item_to_composer (item_pid INTEGER, composer_pid INTEGER);"
    "CREATE TABLE location_kind_map (id INTEGER NOT NULL, kind TEXT NOT NULL, PRIMARY KEY (id), UNIQUE (kind));"
    "CREATE TABLE genre_map (id INTEGER NOT NULL, genre TEXT NOT NULL, genre_order INTEGER DEFAULT 0, PRIMARY KEY (id), UNIQUE (genre));"
    "CREATE TABLE category_map (id INTEGER NOT NULL, category TEXT NOT NULL, PRIMARY KEY (id), UNIQUE (category));"
    "CREATE TRIGGER insert_item AFTER INSERT ON item BEGIN UPDATE item SET is_song = (new.media_kind & 1 != 0), is_audio_book = (new.media_kind & 8 != 0), is_music_video = (new.media_kind & 32 != 0), is_movie = (new.media_kind & 2 != 0), is_tv_show = (new.media_kind & 64 != 0), is_ringtone = (new.media_kind & 16384 != 0), is_podcast = (new.media_kind & 4 != 0), is_rental = (new.media_kind & 32768 != 0) WHERE pid = new.pid; END;"
    "CREATE TRIGGER update_item_media_kind AFTER UPDATE OF media_kind ON item BEGIN UPDATE item SET is_song = (new.media_kind & 1 != 0), is_audio_book = (new.media_kind & 8 != 0), is_music_video = (new.media_kind & 32 != 0), is_movie = (new.media_kind & 2 != 0), is_tv_show = (new.media_kind & 64 != 0), is_ringtone = (new.media_kind & 16384 != 0), is_podcast = (new.media_kind & 4 != 0), is_rental = (new.media_kind & 32768 != 0) WHERE pid = new.pid; END;"
    "COMMIT;";

/* Every column but the eight flags the triggers set and is_voice_memo,
 * which keeps its default: 55 values. */
static const gchar ITEM_INSERT[] =
    "INSERT INTO item (pid, revision_level, media_kind, date_modified, date_backed_up, year, "
    "content_rating, content_rating_level, is_compilation, is_user_disabled, remember_bookmark, "
    "exclude_from_shuffle, part_of_gapless_album, artwork_status, artwork_cache_id, start_time_ms, "
    "stop_time_ms, total_time_ms, total_burn_time_ms, track_number, track_count, disc_number, "
    "disc_count, bpm, relative_volume, eq_preset, radio_stream_status, genius_id, genre_id, "
    "category_id, album_pid, artist_pid, composer_pid, title, artist, album, album_artist, "
    "composer, sort_title, sort_artist, sort_album, sort_album_artist, sort_composer, title_order, "
    "artist_order, album_order, genre_order, composer_order, album_artist_order, "
    "album_by_artist_order, series_name_order, comment, grouping, description, description_long) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
    "?,?,?,?,?,?,?,?,?,?,?,?,?);";

/* The sequence equals that of the eight order columns in ITEM_INSERT, from title_order to
   series_name_order. The item loop binds them by counting through this enum, so moving an entry on
   one side only would put numbers in the wrong columns. ORDER_KINDS is the count and must stay
   last. */
enum
{
    ORDER_TITLE,
    ORDER_ARTIST,
    ORDER_ALBUM,
    ORDER_GENRE,
    ORDER_COMPOSER,
    ORDER_ALBUM_ARTIST,
    ORDER_ALBUM_BY_ARTIST,
    ORDER_SERIES_NAME,
    ORDER_KINDS
};

/* Null and empty candidates are passed over alike; callers with fewer than four fill up with NULL. */
static const gchar *
first_nonempty (const gchar *a, const gchar *b, const gchar *c, const gchar *d)
{
    const gchar *cand[] = { a, b, c, d };
    for (gsize i = 0; i < G_N_ELEMENTS (cand); ++i)
        if (cand[i] && *cand[i])
            return cand[i];
    return NULL;
}

/* Picks the text by which a track is ordered for one kind, preferring the sort tag. The pointer is
   borrowed from the track, and build_orders uses it as a hash key, so track texts must not change
   or be freed while those tables exist. */
static const gchar *
order_key (const Itdb_Track *tr, gint kind)
{
    switch (kind)
    {
    case ORDER_TITLE: return first_nonempty (tr->sort_title, tr->title, NULL, NULL);
    case ORDER_ARTIST: return first_nonempty (tr->sort_artist, tr->artist, NULL, NULL);
    case ORDER_ALBUM: return first_nonempty (tr->sort_album, tr->album, NULL, NULL);
    case ORDER_GENRE: return first_nonempty (tr->genre, NULL, NULL, NULL);
    case ORDER_COMPOSER: return first_nonempty (tr->sort_composer, tr->composer, NULL, NULL);
    case ORDER_ALBUM_ARTIST: return first_nonempty (tr->sort_artist, tr->artist, NULL, NULL);
    case ORDER_ALBUM_BY_ARTIST:
        return first_nonempty (tr->sort_album_artist, tr->album_artist, tr->sort_artist, tr->artist);
    /* ORDER_SERIES_NAME ends here: its table stays empty and order_of gives 100 for each track. */
    default: return NULL;
    }
}

/* Used while sorting only: text is borrowed from a track, while collated is allocated and freed by
   build_orders once the text has its number. */
typedef struct
{
    const gchar *text;
    gchar *collated;
} OrderKey;

/* Two different texts can have the same collation key. Comparing the texts themselves then settles
   the order, so the numbering does not depend on the order of the tracks. */
static gint
order_key_compare (gconstpointer a, gconstpointer b)
{
    const OrderKey *x = a, *y = b;
    gint r = strcmp (x->collated, y->collated);
    return r ? r : strcmp (x->text, y->text);
}

/* For each kind: distinct key text -> 100, 200, ... in collation order. */
static void
build_orders (Itdb_iTunesDB *itdb, GHashTable *orders[ORDER_KINDS])
{
    for (gint kind = 0; kind < ORDER_KINDS; ++kind)
    {
        GArray *keys = g_array_new (FALSE, FALSE, sizeof (OrderKey));
        orders[kind] = g_hash_table_new (g_str_hash, g_str_equal);
        for (GList *gl = itdb->tracks; gl; gl = gl->next)
        {
            const gchar *text = order_key (gl->data, kind);
            /* The table doubles as the record of texts already seen, so each distinct text is
               collated once however many tracks carry it. The test must be "contains", since the
               values are still NULL and a lookup could not tell seen from unseen. */
            if (text && !g_hash_table_contains (orders[kind], text))
            {
                OrderKey k = { text, g_utf8_collate_key (text, -1) };
                g_hash_table_insert (orders[kind], (gpointer) text, NULL);
                g_array_append_val (keys, k);
            }
        }
        g_array_sort (keys, order_key_compare);
        for (guint i = 0; i < keys->len; ++i)
        {
            OrderKey *k = &g_array_index (keys, OrderKey, i);
            /* Replaces the NULL placeholder by the number. For the sorted texts "A", "B" and "C",
               i runs from 0 to 2 and gives 100, 200 and 300. */
            g_hash_table_insert (orders[kind], (gpointer) k->text, GUINT_TO_POINTER (100 * (i + 1)));
            g_free (k->collated);
        }
        /* Frees only the array; the texts belong to the tracks and remain in use as keys of the
           table. */
        g_array_free (keys, TRUE);
    }
}

/* Valid only after build_orders, whose tables contain each text order_key can return for these
   tracks. A track without a text gets 100, the number that the first text has too. */
static gint64
order_of (GHashTable *orders[ORDER_KINDS], const Itdb_Track *tr, gint kind)
{
    const gchar *text = order_key (tr, kind);
    return text ? GPOINTER_TO_UINT (g_hash_table_lookup (orders[kind], text)) : 100;
}

/* Gives 0 when there is no table or the track is not in it. Callers read 0 as "none": the item row
   stores 0 and no album, artist or composer row is written. */
static guint64
entry_dbid (GHashTable *table, Itdb_Track *tr)
{
    AlbumArtistId *entry = table ? g_hash_table_lookup (table, tr) : NULL;
    return entry ? entry->dbid : 0;
}

/* The marker is the file type as four ASCII characters with the first in the top byte: 0x4d, 0x50,
   0x33, 0x20 reads "MP3 ". A marker not listed gives 0. */
static gint
audio_format (const Itdb_Track *tr)
{
    guint32 m = tr->filetype_marker;
    if (m == 0x4d344120 || m == 0x4d345220 || m == 0x4d503420) /* "M4A ", "M4R ", "MP4 " */
        return 502;
    if (m == 0x4d503320) /* "MP3 " */
        return 301;
    return 0;
}

/* Fills "Library.itdb" in folder and returns 0, or -1 on failure. Genres, artwork items and order
   numbers are worked out ahead of the item loop, which needs all three. A genre or item row that
   fails ends the write and rolls it back; failures of other rows are only reported. The first
   playlist must be the master playlist and have a name. */
gint
itdb_sqlite_write_library (Itdb_iTunesDB *itdb, GHashTable *albums, GHashTable *artists,
                           GHashTable *composers, const gchar *folder)
{
    gchar *path = g_build_filename (folder, "Library.itdb", NULL);
    sqlite3 *db;
    sqlite3_stmt *s_version = NULL, *s_dbinfo = NULL, *s_item = NULL, *s_genre = NULL,
                 *s_i2c = NULL, *s_container = NULL, *s_kind = NULL, *s_av = NULL, *s_album = NULL,
                 *s_artist = NULL, *s_composer = NULL, *s_video = NULL;
    /* Maps a genre to its id. The keys are the tracks' own strings, so the table has no free
       functions. */
    GHashTable *genres = g_hash_table_new (g_str_hash, g_str_equal);
    /* Maps an album id to the pid of its artwork item. Keys and values are allocated separately
       and owned by the table. */
    GHashTable *album_art = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_free);
    /* Starts as NULL because an early failure reaches the cleanup before build_orders has run, and
       only existing tables may be destroyed there. */
    GHashTable *orders[ORDER_KINDS] = { NULL };
    Itdb_Playlist *mpl = itdb->playlists ? itdb->playlists->data : NULL;
    gboolean ok = FALSE;
    guint32 index;

    db = open_db (path, TRUE);
    /* Without a handle there is nothing to finalize, commit or close, so this exit goes past "out"
       straight to the tables. */
    if (!db)
        goto done;
    if (!mpl || !itdb_playlist_is_mpl (mpl))
    {
        fprintf (stderr, "Could not find special device playlist!\n");
        goto out;
    }
    if (!mpl->name)
    {
        fprintf (stderr, "Could not fetch device name from itdb!\n");
        goto out;
    }
    printf ("device name = %s\n", mpl->name);
    if (!exec_sql (db, LIBRARY_SCHEMA))
        goto out;
    s_version = prepare (db, "INSERT INTO version_info VALUES (?,?,?,?,?,?,?);");
    s_dbinfo = prepare (db, "INSERT INTO db_info VALUES (?,?,?,?,?,?,?,?);");
    s_item = prepare (db, ITEM_INSERT);
    s_genre = prepare (db, "INSERT INTO genre_map (id, genre, genre_order) VALUES (?,?,?);");
    s_i2c = prepare (db, "INSERT INTO item_to_container VALUES (?,?,?,?);");
    s_container = prepare (db, "INSERT INTO container VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    s_kind = prepare (db, "INSERT OR IGNORE INTO location_kind_map (id, kind) VALUES (?,?);");
    s_av = prepare (db, "INSERT INTO avformat_info VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?);");
    s_album = prepare (db, "INSERT OR IGNORE INTO album VALUES (?,?,?,?,?,?,?,?,?,?,?);");
    s_artist = prepare (db, "INSERT OR IGNORE INTO artist VALUES (?,?,?,?,?,?,?);");
    s_composer = prepare (db, "INSERT OR IGNORE INTO composer VALUES (?,?,?,?);");
    s_video = prepare (db, "INSERT INTO video_info VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    /* One failed preparation is enough to give up, before any row is written. The transaction
       opened here covers all rows of the library, so a failure leaves none of them. */
    if (!s_version || !s_dbinfo || !s_item || !s_genre || !s_i2c || !s_container || !s_kind || !s_av
        || !s_album || !s_artist || !s_composer || !s_video || !exec_sql (db, "BEGIN;"))
        goto out;

    sqlite3_bind_int (s_version, 1, 1);
    sqlite3_bind_int (s_version, 2, itdb->version > 39 ? 2 : 1);
    sqlite3_bind_int64 (s_version, 3, itdb->version);
    sqlite3_bind_int (s_version, 4, 0);
    sqlite3_bind_int (s_version, 5, 0);
    sqlite3_bind_int (s_version, 6, 0);
    sqlite3_bind_int (s_version, 7, itdb->priv->value_32);
    step (s_version, 1);

    /* Genres, ids in order of first appearance. */
    for (GList *gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        if (tr->genre && *tr->genre && !g_hash_table_contains (genres, tr->genre))
        {
            /* The size is read before the insert, so ids run 1, 2, 3 without gaps. This leaves 0
               free to mean "no genre" in the item rows. */
            guint id = g_hash_table_size (genres) + 1;
            g_hash_table_insert (genres, tr->genre, GUINT_TO_POINTER (id));
            sqlite3_bind_int (s_genre, 1, (int) id);
            sqlite3_bind_text (s_genre, 2, tr->genre, -1, SQLITE_STATIC);
            sqlite3_bind_int (s_genre, 3, 0);
            /* Fatal, unlike most rows, because items refer to genres by these ids. */
            if (!step (s_genre, 2))
                goto out;
        }
    }

    /* Numbers the playlists from 0 in list order; the number goes into name_order. */
    index = 0;
    for (GList *gl = itdb->playlists; gl; gl = gl->next, ++index)
    {
        Itdb_Playlist *pl = gl->data;
        /* Both start anew for each playlist: position numbers its members from 0, and kinds
           gathers the media types of the members by OR, so types 1 and 32 give 33. That is why the
           member rows come first and the container row, which stores kinds, after them. */
        guint32 kinds = 0, position = 0;
        for (GList *m = pl->members; m; m = m->next, ++position)
        {
            Itdb_Track *tr = m->data;
            kinds |= tr->media_type;
            sqlite3_bind_int64 (s_i2c, 1, pid (tr->persistent_id));
            sqlite3_bind_int64 (s_i2c, 2, pid (pl->id));
            sqlite3_bind_int64 (s_i2c, 3, position);
            sqlite3_bind_null (s_i2c, 4);
            step (s_i2c, 3);
        }
        sqlite3_bind_int64 (s_container, 1, pid (pl->id));
        sqlite3_bind_int (s_container, 2, itdb_playlist_is_podcasts (pl) ? 11 : 0);
        sqlite3_bind_int64 (s_container, 3, db_time (itdb, pl->timestamp));
        sqlite3_bind_int64 (s_container, 4, db_time (itdb, pl->timestamp));
        bind_text (s_container, 5, pl->name);
        sqlite3_bind_int64 (s_container, 6, index);
        sqlite3_bind_int (s_container, 7, 0);
        sqlite3_bind_int64 (s_container, 8, kinds);
        sqlite3_bind_int (s_container, 9, 0);
        /* The master playlist and the podcast list are marked hidden. */
        sqlite3_bind_int (s_container, 10, (itdb_playlist_is_mpl (pl) || itdb_playlist_is_podcasts (pl)) ? 1 : 0);
        sqlite3_bind_int (s_container, 11, 0);
        /* Columns 12 to 22, from smart_is_dynamic to description, are left NULL. The limits and
           criteria of a smart playlist are therefore not stored, only its current members. */
        for (int c = 12; c <= 22; ++c)
            sqlite3_bind_null (s_container, c);
        step (s_container, 4);
    }

    sqlite3_bind_int64 (s_dbinfo, 1, pid (itdb->priv->id2));
    /* The primary container is the master playlist, whose row was written in the loop above under
       the same id. */
    sqlite3_bind_int64 (s_dbinfo, 2, pid (mpl->id));
    sqlite3_bind_null (s_dbinfo, 3);
    sqlite3_bind_int (s_dbinfo, 4, itdb->priv->value_160);
    sqlite3_bind_int (s_dbinfo, 5, itdb->priv->value_162);
    bind_text (s_dbinfo, 6, itdb->priv->genius_string);
    sqlite3_bind_null (s_dbinfo, 7);
    sqlite3_bind_null (s_dbinfo, 8);
    step (s_dbinfo, 5);

    /* Must come before the item loop, where order_of only looks numbers up. */
    build_orders (itdb, orders);

    /* The artwork item of each album: what "SELECT item.pid FROM item WHERE
     * artwork_cache_id != 0 AND album_pid = album.pid LIMIT 1" finds, i.e.
     * the smallest item pid (the table's row order), taken once per item
     * instead of one scan of the items per album. */
    for (GList *gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        guint64 album = entry_dbid (albums, tr);
        gint64 *known;
        /* A track without an album or without artwork cannot be the artwork item of an album. */
        if (!album || tr->mhii_link == 0)
            continue;
        known = g_hash_table_lookup (album_art, &album);
        if (!known)
        {
            /* The table keeps the pointers it is given, so key and value are copied to the heap;
               the local variable would be gone after this round. Later tracks change the value in
               place through known. The comparison is signed, like SQLite's own: pids 7, -3 and 5
               leave -3. */
            gint64 *key = g_new (gint64, 1), *value = g_new (gint64, 1);
            *key = (gint64) album;
            *value = pid (tr->persistent_id);
            g_hash_table_insert (album_art, key, value);
        }
        else if (pid (tr->persistent_id) < *known)
            *known = pid (tr->persistent_id);
    }

    for (GList *gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        guint64 album = entry_dbid (albums, tr), artist = entry_dbid (artists, tr),
                composer = entry_dbid (composers, tr);
        /* Counts the parameters, so the binds below must follow the column list of ITEM_INSERT
           exactly. A new column needs its name, a question mark and a bind at the same place in
           the sequence, or all later values shift by one. */
        gint c = 1;

        sqlite3_bind_int64 (s_item, c++, pid (tr->persistent_id));
        sqlite3_bind_int (s_item, c++, 0);                           /* revision_level */
        sqlite3_bind_int64 (s_item, c++, tr->media_type);
        sqlite3_bind_int64 (s_item, c++, db_time (itdb, tr->time_modified));
        sqlite3_bind_int (s_item, c++, 0);                           /* date_backed_up */
        sqlite3_bind_int (s_item, c++, tr->year);
        sqlite3_bind_int (s_item, c++, tr->explicit_flag);
        sqlite3_bind_int (s_item, c++, 0);
        sqlite3_bind_int (s_item, c++, tr->compilation);
        sqlite3_bind_int (s_item, c++, tr->checked);
        sqlite3_bind_int (s_item, c++, tr->remember_playback_position);
        sqlite3_bind_int (s_item, c++, tr->skip_when_shuffling);
        sqlite3_bind_int (s_item, c++, tr->gapless_album_flag);
        /* Only the value 1 counts as having artwork; any other is stored as 0. */
        sqlite3_bind_int (s_item, c++, tr->has_artwork == 1 ? 1 : 0);
        sqlite3_bind_int64 (s_item, c++, tr->mhii_link);
        sqlite3_bind_double (s_item, c++, tr->start_ms);
        sqlite3_bind_double (s_item, c++, tr->stop_ms);
        sqlite3_bind_double (s_item, c++, tr->length_ms);
        sqlite3_bind_null (s_item, c++);                             /* burn time */
        sqlite3_bind_int (s_item, c++, tr->track_number);
        sqlite3_bind_int (s_item, c++, tr->track_count);
        sqlite3_bind_int (s_item, c++, tr->disc_number);
        sqlite3_bind_int (s_item, c++, tr->disc_count);
        sqlite3_bind_int (s_item, c++, tr->bpm);
        sqlite3_bind_int (s_item, c++, tr->volume);
        sqlite3_bind_null (s_item, c++);                             /* eq_preset */
        sqlite3_bind_null (s_item, c++);                             /* radio_stream_status */
        sqlite3_bind_int (s_item, c++, 0);                           /* genius_id */
        /* Finds the id given out in the genre loop. That loop skips empty genres by the same test,
           so the lookup finds an entry whenever it is made. */
        sqlite3_bind_int64 (s_item, c++, tr->genre && *tr->genre
                                             ? GPOINTER_TO_UINT (g_hash_table_lookup (genres, tr->genre)) : 0);
        sqlite3_bind_int (s_item, c++, 0);                           /* category_id */
        sqlite3_bind_int64 (s_item, c++, pid (album));
        sqlite3_bind_int64 (s_item, c++, pid (artist));
        sqlite3_bind_int64 (s_item, c++, pid (composer));
        bind_text (s_item, c++, tr->title);
        bind_text (s_item, c++, tr->artist);
        bind_text (s_item, c++, tr->album);
        bind_text (s_item, c++, tr->album_artist);
        bind_text (s_item, c++, tr->composer);
        /* The sort columns fall back to the plain text, so they are NULL only when both are
           missing or empty. */
        bind_first_text (s_item, c++, tr->sort_title, tr->title);
        bind_first_text (s_item, c++, tr->sort_artist, tr->artist);
        bind_first_text (s_item, c++, tr->sort_album, tr->album);
        bind_first_text (s_item, c++, tr->sort_album_artist, tr->album_artist);
        bind_first_text (s_item, c++, tr->sort_composer, tr->composer);
        /* Binds the eight order columns, title_order to series_name_order, in the sequence of the
           enum. */
        for (gint kind = 0; kind < ORDER_KINDS; ++kind)
            sqlite3_bind_int64 (s_item, c++, order_of (orders, tr, kind));
        bind_text (s_item, c++, tr->comment);
        bind_text (s_item, c++, tr->grouping);
        bind_text (s_item, c++, tr->description);
        sqlite3_bind_null (s_item, c++);                             /* description_long */
        /* An item that cannot be stored, for example because its pid occurs twice, ends the write,
           and close_db rolls everything back. The secondary rows below do not have this effect. */
        if (!step (s_item, 6))
            goto out;

        /* Maps a media type to a file type description. Many tracks share a type, and INSERT OR
           IGNORE keeps the first row for an id and drops the rest, including rows whose
           description is NULL. Being ignored is the normal case here, so the statement is run
           without step's error report. */
        sqlite3_bind_int64 (s_kind, 1, tr->media_type);
        bind_text (s_kind, 2, tr->filetype);
        sqlite3_step (s_kind);
        sqlite3_reset (s_kind);
        sqlite3_clear_bindings (s_kind);

        c = 1;
        sqlite3_bind_int64 (s_av, c++, pid (tr->persistent_id));
        sqlite3_bind_int (s_av, c++, 0);
        sqlite3_bind_int (s_av, c++, audio_format (tr));
        sqlite3_bind_int (s_av, c++, tr->bitrate);
        sqlite3_bind_double (s_av, c++, tr->samplerate);
        sqlite3_bind_int (s_av, c++, 0);
        sqlite3_bind_int (s_av, c++, tr->gapless_track_flag);
        sqlite3_bind_int64 (s_av, c++, tr->pregap);
        sqlite3_bind_int64 (s_av, c++, tr->postgap);
        sqlite3_bind_int64 (s_av, c++, tr->gapless_data);
        sqlite3_bind_int (s_av, c++, 0);
        sqlite3_bind_int (s_av, c++, 0);
        sqlite3_bind_int64 (s_av, c++, tr->soundcheck);
        step (s_av, 7);

        /* Each track of an album offers the row again, and INSERT OR IGNORE keeps the first. The
           name and artist of the album thus come from its first track in the list. Artists and
           composers below work the same way. */
        if (album)
        {
            /* Is NULL when no track of the album has artwork, and the column is then NULL too. */
            gint64 *art = g_hash_table_lookup (album_art, &album);
            c = 1;
            sqlite3_bind_int64 (s_album, c++, pid (album));
            sqlite3_bind_int (s_album, c++, 2);
            sqlite3_bind_int (s_album, c++, 0);
            if (art)
                sqlite3_bind_int64 (s_album, c++, *art);
            else
                sqlite3_bind_null (s_album, c++);
            sqlite3_bind_int64 (s_album, c++, pid (artist));
            sqlite3_bind_int (s_album, c++, 0);
            bind_text (s_album, c++, tr->album);
            sqlite3_bind_int64 (s_album, c++, order_of (orders, tr, ORDER_ALBUM_ARTIST));
            sqlite3_bind_int (s_album, c++, 0);
            sqlite3_bind_null (s_album, c++);
            sqlite3_bind_int (s_album, c++, 0);
            step (s_album, 8);
        }
        if (artist)
        {
            c = 1;
            sqlite3_bind_int64 (s_artist, c++, pid (artist));
            sqlite3_bind_int (s_artist, c++, 2);
            sqlite3_bind_int (s_artist, c++, 0);
            sqlite3_bind_int (s_artist, c++, 0);
            bind_text (s_artist, c++, tr->artist);
            sqlite3_bind_int64 (s_artist, c++, order_of (orders, tr, ORDER_ARTIST));
            bind_text (s_artist, c++, tr->artist);
            step (s_artist, 9);
        }
        if (composer)
        {
            c = 1;
            sqlite3_bind_int64 (s_composer, c++, pid (composer));
            bind_text (s_composer, c++, tr->composer);
            sqlite3_bind_int64 (s_composer, c++, order_of (orders, tr, ORDER_COMPOSER));
            bind_text (s_composer, c++, tr->composer);
            step (s_composer, 10);
        }
        /* 0x62 is 64 + 32 + 2, the bits that the triggers of the item table read as TV show, music
           video and movie. A plain song (1) or podcast (4) gets no video_info row. */
        if (tr->media_type & 0x62)
        {
            c = 1;
            sqlite3_bind_int64 (s_video, c++, pid (tr->persistent_id));
            /* Seven zeros for has_alternate_audio to is_anamorphic. With the six further down for
               audio_language to subtitle_track_id, the statement reaches its 22 values. */
            for (int z = 0; z < 7; ++z)
                sqlite3_bind_int (s_video, c++, 0);
            sqlite3_bind_int64 (s_video, c++, tr->season_number);
            for (int z = 0; z < 6; ++z)
                sqlite3_bind_int (s_video, c++, 0);
            bind_text (s_video, c++, tr->tv_show);
            bind_first_text (s_video, c++, tr->sort_tv_show, tr->tv_show);
            bind_text (s_video, c++, tr->tv_episode);
            /* Packs season and episode into one sortable number: season 2, episode 5 gives 2 *
               65536 + 5 = 131077. The season is widened before the shift so that no bits are lost,
               and the order is right while episode numbers stay below 65536. */
            sqlite3_bind_int64 (s_video, c++, (gint64) ((guint64) tr->season_number << 16 | tr->episode_number));
            bind_text (s_video, c++, tr->tv_network);
            sqlite3_bind_null (s_video, c++);
            sqlite3_bind_null (s_video, c++);
            step (s_video, 0);
        }
    }
    ok = TRUE;

out:
    sqlite3_finalize (s_version);
    sqlite3_finalize (s_dbinfo);
    sqlite3_finalize (s_item);
    sqlite3_finalize (s_genre);
    sqlite3_finalize (s_i2c);
    sqlite3_finalize (s_container);
    sqlite3_finalize (s_kind);
    sqlite3_finalize (s_av);
    sqlite3_finalize (s_album);
    sqlite3_finalize (s_artist);
    sqlite3_finalize (s_composer);
    sqlite3_finalize (s_video);
    /* The result may still turn to FALSE here, when the final COMMIT fails. */
    ok = close_db (db, ok, path);
done:
    /* These tables borrow their keys from the tracks, so destroying them frees no texts. */
    for (gint kind = 0; kind < ORDER_KINDS; ++kind)
        if (orders[kind])
            g_hash_table_destroy (orders[kind]);
    g_hash_table_destroy (genres);
    g_hash_table_destroy (album_art);
    g_free (path);
    return ok ? 0 : -1;
}

/* ---- Locations.itdb and its checksums ------------------------------------ */

static const gchar LOCATIONS_SCHEMA[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE location (item_pid INTEGER NOT NULL, sub_id INTEGER NOT NULL DEFAULT 0, base_location_id INTEGER DEFAULT 0, location_type INTEGER, location TEXT, extension INTEGER, kind_id INTEGER DEFAULT 0, date_created INTEGER DEFAULT 0, file_size INTEGER DEFAULT 0, file_creator INTEGER, file_type INTEGER, num_dir_levels_file INTEGER, num_dir_levels_lib INTEGER, PRIMARY KEY (item_pid,sub_id));"
    "CREATE TABLE base_location (id INTEGER NOT NULL, path TEXT, PRIMARY KEY (id));"
    "ANALYZE sqlite_master;"
    "INSERT INTO sqlite_stat1 VALUES ('location', 'sqlite_autoindex_location_1', '1 1 1');"
    "COMMIT;";

/* The part of a device path after its third colon ("F00:ABCD.mp3" of
 * ":iPod_Control:Music:F00:ABCD.mp3") with slashes, or null. */
static gchar *
location_of (const gchar *device_path)
{
    /* Moves behind one colon per round. For ":iPod_Control:Music:F00:ABCD.mp3" the rest is first
       "iPod_Control:Music:F00:ABCD.mp3", then "Music:F00:ABCD.mp3", then "F00:ABCD.mp3". A path
       with fewer than three colons gives NULL. */
    const gchar *p = device_path;
    gchar *loc;
    for (int colons = 0; colons < 3; ++colons)
    {
        p = strchr (p, ':');
        if (!p)
            return NULL;
        ++p;
    }
    /* The copy is needed because the colons are replaced in place and the track must keep its
       path. The caller frees it. */
    loc = g_strdup (p);
    g_strdelimit (loc, ":", '/');
    return loc;
}

/* Splits each path in two: a base_location row names the music folder, and a location row per
   track holds the part below it. write_cbk later takes its checksums from the finished file, so
   this has to be complete and closed by then. */
static gboolean
write_locations (Itdb_iTunesDB *itdb, const gchar *path)
{
    sqlite3 *db = open_db (path, TRUE);
    sqlite3_stmt *base = NULL, *loc = NULL;
    gboolean ok = FALSE, iphone;

    if (!db)
        return FALSE;
    if (!exec_sql (db, LOCATIONS_SCHEMA))
        goto out;
    base = prepare (db, "INSERT INTO base_location (id, path) VALUES (?,?);");
    loc = prepare (db, "INSERT INTO location (item_pid, sub_id, base_location_id, location_type, location, extension, kind_id, date_created, file_size) VALUES (?,?,?,?,?,?,?,?,?);");
    if (!base || !loc || !exec_sql (db, "BEGIN;"))
        goto out;
    iphone = itdb_device_is_iphone_family (itdb->device);
    sqlite3_bind_int (base, 1, 1);
    sqlite3_bind_text (base, 2, iphone ? "iTunes_Control/Music" : "iPod_Control/Music", -1, SQLITE_STATIC);
    step (base, 0);
    /* This device family gets two more base folders, ids 4 and 6. The track rows below all refer
       to id 1, the music folder. */
    if (iphone)
    {
        sqlite3_bind_int (base, 1, 4);
        sqlite3_bind_text (base, 2, "Podcasts", -1, SQLITE_STATIC);
        step (base, 0);
        sqlite3_bind_int (base, 1, 6);
        sqlite3_bind_text (base, 2, "iTunes_Control/Ringtones", -1, SQLITE_STATIC);
        step (base, 0);
    }
    if (!itdb->tracks)
        printf ("[%s] No tracks available, none written.\n", DB_TAG);
    for (GList *gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        gchar *where;
        if (!tr->device_path)
            continue;
        where = location_of (tr->device_path);
        /* The track is left out with a warning, and the write as a whole still succeeds. */
        if (!where)
        {
            /* Store downloads carry "/"-separated paths of their own. */
            g_warning (_("No location written for the track '%s': its path has no music folder."),
                       tr->device_path);
            continue;
        }
        sqlite3_bind_int64 (loc, 1, pid (tr->persistent_id));
        sqlite3_bind_int (loc, 2, 0);
        /* The base_location id written above: the full path is that folder, a slash and the
           location text. */
        sqlite3_bind_int (loc, 3, 1);
        sqlite3_bind_int64 (loc, 4, 1179208773);
        sqlite3_bind_text (loc, 5, where, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64 (loc, 6, tr->filetype_marker);
        sqlite3_bind_int64 (loc, 7, tr->media_type);
        sqlite3_bind_int64 (loc, 8, db_time (itdb, tr->time_modified));
        sqlite3_bind_int64 (loc, 9, (guint32) tr->size);
        step (loc, 0);
        g_free (where);
    }
    ok = TRUE;
out:
    sqlite3_finalize (base);
    sqlite3_finalize (loc);
    return close_db (db, ok, path);
}

/* Builds the signature area, then a master digest, then one SHA-1 digest per 1024-byte block of
   the locations file. The master digest is the SHA-1 of the block digests, and it alone is signed,
   so changing any covered block changes the signature. With a 46-byte area and a 4096-byte file
   the result has 46 + 20 * 5 = 146 bytes. */
static gboolean
write_cbk (Itdb_iTunesDB *itdb, const gchar *locations, const gchar *path, GError **error)
{
    ItdbChecksumType type = itdb_device_get_checksum_type (itdb->device);
    gchar *data = NULL;
    gsize len = 0, blocks, header;
    guchar *out;
    GChecksum *master;
    gsize digest_len = ITDB_SHA1_SIZE;
    gboolean ok;

    /* This refusal is only printed and leaves error unset, so fail later reports it without a
       cause. */
    if (type != ITDB_CHECKSUM_HASH58 && type != ITDB_CHECKSUM_HASH72 && type != ITDB_CHECKSUM_HASHAB)
    {
        fprintf (stderr, "ERROR: Unsupported checksum type '%d' in cbk file generation!\n", (int) type);
        return FALSE;
    }
    if (!g_file_get_contents (locations, &data, &len, error))
        return FALSE;
    /* Whole blocks only: 2500 bytes count as 2, and the last 452 bytes have no digest. */
    blocks = len / CBK_BLOCK;
    /* With no block there would be nothing for the master digest to cover, so a file under 1024
       bytes is an error. */
    if (blocks == 0)
    {
        g_set_error (error, ITDB_FILE_ERROR, 5, _("'%s' is too short for its checksums"), locations);
        g_free (data);
        return FALSE;
    }
    /* The room for the signature in front of the digests; all later offsets start from it. */
    header = type == ITDB_CHECKSUM_HASHAB ? 57 : 46;
    /* One digest more than there are blocks, for the master digest in the first place. */
    out = g_malloc0 (header + ITDB_SHA1_SIZE * (blocks + 1));
    master = g_checksum_new (G_CHECKSUM_SHA1);
    for (gsize i = 0; i < blocks; ++i)
    {
        /* Place 0 belongs to the master digest, so block 0 goes to header + 20 and block 1 to
           header + 40. */
        guchar *digest = out + header + ITDB_SHA1_SIZE * (i + 1);
        GChecksum *block = g_checksum_new (G_CHECKSUM_SHA1);
        /* g_checksum_get_digest reads this as the size of the buffer and overwrites it with the
           length written, so it is set again before each call. */
        digest_len = ITDB_SHA1_SIZE;
        g_checksum_update (block, (const guchar *) data + i * CBK_BLOCK, CBK_BLOCK);
        g_checksum_get_digest (block, digest, &digest_len);
        g_checksum_free (block);
        /* The master digest is fed with digests, not with file data, and in block order. */
        g_checksum_update (master, digest, ITDB_SHA1_SIZE);
    }
    digest_len = ITDB_SHA1_SIZE;
    g_checksum_get_digest (master, out + header, &digest_len);
    g_checksum_free (master);
    g_free (data);
    if (type == ITDB_CHECKSUM_HASHAB)
    {
        g_set_error_literal (error, ITDB_FILE_ERROR, -1, _("Unsupported checksum type"));
        ok = FALSE;
    }
    else
        ok = itdb_hash72_sign_sha1 (itdb->device, out + header, out, error);
    /* Written only once signed, so a failed signature leaves no file behind. */
    if (ok)
        ok = itdb_safe_write_file (path, out, header + ITDB_SHA1_SIZE * (blocks + 1), error);
    g_free (out);
    return ok;
}

/* ---- the six files ------------------------------------------------------- */

static void
set_copy_error (GError **error, int code, const gchar *format, const gchar *path)
{
    /* The format must hold two "%s": first the path, then the system's text for the error code. */
    g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (code), format, path, g_strerror (code));
}

/* "Extras.itdb" and "Genius.itdb" hold rows this writer does not make
 * (lyrics, Genius data): the device's own file is copied into the work
 * folder first, so that only the writer's rows change. Nothing is copied
 * when the device has none; a name there that is not a regular file fails. */
static gboolean
take_device_file (const gchar *itlp, const gchar *work_path, GError **error)
{
    /* The base name of the work file is also the name looked for in the device's folder. */
    gchar *base = g_path_get_basename (work_path);
    gchar *from = g_build_filename (itlp, base, NULL);
    GStatBuf st;
    int in = -1, out = -1;
    gboolean ok = FALSE;

    g_free (base);
    /* lstat does not follow links, so a dangling link counts as present and is not mistaken for a
       missing file. Only "no such entry" means there is nothing to copy; other failures go on to
       the open below, which reports them. */
    if (g_lstat (from, &st) != 0 && errno == ENOENT)
    {
        ok = TRUE;
        goto done;
    }
    in = itdb_file_open_regular (from, FALSE, NULL);
    if (in < 0)
    {
        set_copy_error (error, errno, _("Error opening '%s' for reading (%s)."), from);
        goto done;
    }
    /* O_EXCL insists on a new file: if the name already exists in the work folder, the copy fails
       instead of overwriting it. */
    out = g_open (work_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
    {
        set_copy_error (error, errno, _("Error opening '%s' for writing (%s)."), work_path);
        goto done;
    }
    if (!itdb_copy_fd (in, from, out, work_path, error))
        goto done;
    /* Closing is checked because a write error may show up only now. The descriptor is set to -1
       on both paths, so that the cleanup does not close it a second time. */
    if (close (out) != 0)
    {
        out = -1;
        set_copy_error (error, errno, _("Error when closing '%s' (%s)."), work_path);
        goto done;
    }
    out = -1;
    ok = TRUE;
done:
    if (in >= 0)
        close (in);
    if (out >= 0)
        close (out);
    g_free (from);
    return ok;
}

/* Removes the files directly in the folder and then the folder itself, which also catches journal
   files SQLite may have left. It does not descend into subfolders. Errors are ignored, as this is
   only a cleanup and must not change the result. */
static void
remove_folder (const gchar *folder)
{
    GDir *dir = g_dir_open (folder, 0, NULL);
    const gchar *name;
    if (dir)
    {
        while ((name = g_dir_read_name (dir)) != NULL)
        {
            gchar *path = g_build_filename (folder, name, NULL);
            g_unlink (path);
            g_free (path);
        }
        g_dir_close (dir);
    }
    g_rmdir (folder);
}

/* Records the failure of one file in the exporter, unless an earlier error is already there, which
   then stays. cause may be NULL, since several writers report details only on stderr. It remains
   the caller's to free: its message is copied. */
static void
fail (FExport *fexp, const gchar *file, GError *cause)
{
    gchar *what = g_strdup_printf (_("an error occurred during %s generation"), file);
    if (!fexp->error)
    {
        if (cause)
            g_set_error (&fexp->error, ITDB_FILE_ERROR, 5, "%s%s: %s", _("Failed to generate sqlite database: "),
                         what, cause->message);
        else
            g_set_error (&fexp->error, ITDB_FILE_ERROR, 5, "%s%s", _("Failed to generate sqlite database: "),
                         what);
    }
    g_free (what);
}

/* Works in two phases: all six files are built in a work folder, and only if each one succeeded
   are they staged into the device's folder. A failure while building thus leaves the existing
   databases alone. Returns 0 or -1, with the reason in fexp->error; the work folder is removed
   either way. */
gint
itdb_sqlite_write_itdbs (FExport *fexp)
{
    /* The position of each name selects its writer in the switch below, so both must change
       together. "Locations.itdb" has to stand before its ".cbk", which is computed from it. */
    static const gchar *const files[] = { "Dynamic.itdb", "Extras.itdb", "Genius.itdb", "Library.itdb",
                                          "Locations.itdb", "Locations.itdb.cbk" };
    Itdb_iTunesDB *itdb;
    const gchar *mp;
    gchar *itunes, *itlp = NULL, *work = NULL, *uuid;
    GError *error = NULL;
    gint result = -1;

    g_return_val_if_fail (fexp && fexp->itdb && fexp->itdb->device, -1);
    itdb = fexp->itdb;
    mp = itdb_get_mountpoint (itdb);
    /* Fetched for the log line only, and freed right after it. */
    uuid = itdb->device->sysinfo ? itdb_device_get_sysinfo (itdb->device, "FirewireGuid") : NULL;
    printf ("libitdbprep: %s called with file %s and uuid %s\n", DB_TAG,
            itdb->filename ? itdb->filename : "(null)", uuid ? uuid : "(null)");
    g_free (uuid);

    itunes = mp ? itdb_get_itunes_dir (mp) : NULL;
    /* Two different causes end here: no mountpoint at all, or a mountpoint without an iTunes
       folder. Each gets its own error. */
    if (!itunes)
    {
        if (mp)
            error_no_itunes_dir (mp, &fexp->error);
        else
            g_set_error_literal (&fexp->error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND, _("Mountpoint not set."));
        return -1;
    }
    itlp = g_build_filename (itunes, "iTunes Library.itlp", NULL);
    printf ("itlp directory='%s'\n", itlp);
    if (g_file_test (itlp, G_FILE_TEST_EXISTS))
    {
        /* Something of that name that is not a folder is left untouched and reported. */
        if (!g_file_test (itlp, G_FILE_TEST_IS_DIR))
        {
            g_set_error (&fexp->error, G_FILE_ERROR, 5, _("'%s' is not a directory as it should be"), itlp);
            goto out;
        }
    }
    else
    {
        if (g_mkdir (itlp, 0755) != 0)
        {
            g_set_error (&fexp->error, G_FILE_ERROR, 5, _("Could not create directory '%s': %s"), itlp,
                         g_strerror (errno));
            goto out;
        }
        /* Set only when this run made the folder, so a folder that was already there is never
           recorded as new. */
        g_free (fexp->created_dir);
        fexp->created_dir = g_strdup (itlp);
    }
    printf ("*.itdb files will be stored in '%s'\n", itlp);

    /* A private folder of the user (mode 0700, a fresh name). */
    work = g_dir_make_tmp ("itdbprep-XXXXXX", &error);
    if (!work)
    {
        g_set_error (&fexp->error, G_FILE_ERROR, 5, _("Could not create temporary directory '%s': %s"),
                     "itdbprep-XXXXXX", error->message);
        g_clear_error (&error);
        goto out;
    }

    for (gsize i = 0; i < G_N_ELEMENTS (files); ++i)
    {
        gchar *path = g_build_filename (work, files[i], NULL);
        gboolean ok;
        switch (i)
        {
        case 0: ok = write_dynamic (itdb, path); break;
        /* The copy must come first, as write_extras continues whatever file it finds. A failed
           copy sets error and skips the writer; a failed writer leaves error NULL. */
        case 1: ok = take_device_file (itlp, path, &error) && write_extras (itdb, path); break;
        case 2: ok = take_device_file (itlp, path, &error) && write_genius (path); break;
        case 3: ok = itdb_sqlite_write_library (itdb, fexp->albums, fexp->artists, fexp->composers, work) == 0; break;
        case 4: ok = write_locations (itdb, path); break;
        default:
        {
            gchar *locations = g_build_filename (work, "Locations.itdb", NULL);
            /* Reads the finished copy in the work folder, not the one on the device. */
            ok = write_cbk (itdb, locations, path, &error);
            g_free (locations);
            break;
        }
        }
        g_free (path);
        /* The first failure ends the build before anything is staged; result is still -1 at this
           point. */
        if (!ok)
        {
            fail (fexp, files[i], error);
            g_clear_error (&error);
            goto out;
        }
    }

    /* Success is assumed from here on, and any file that cannot be staged sets it back to -1. */
    result = 0;
    /* Goes on after a failure, so that each file is tried and each problem shows in the log. */
    for (gsize i = 0; i < G_N_ELEMENTS (files); ++i)
    {
        gchar *from = g_build_filename (work, files[i], NULL);
        gchar *to = g_build_filename (itlp, files[i], NULL);
        if (itdb_stage_copy (fexp, from, to, &error))
            printf ("itdbprep: copying '%s'\n", to);
        else
        {
            fprintf (stderr, "Error copying '%s' to '%s': %s\n", from, to, error->message);
            /* The first error passes into fexp->error, which then owns it; later ones are freed.
               Either way error must be NULL before the next round, because GLib expects an empty
               GError to write into. */
            if (!fexp->error)
                fexp->error = error;
            else
                g_clear_error (&error);
            error = NULL;
            result = -1;
        }
        g_free (from);
        g_free (to);
    }

out:
    /* NULL when the failure came before the work folder was made. */
    if (work)
    {
        remove_folder (work);
        g_free (work);
    }
    g_free (itlp);
    g_free (itunes);
    return result;
}
