/* Play statistics a device keeps beside its database ("Play Counts",
 * "iTunesStats", "PlayCounts.plist"), on-the-go playlists, and the
 * program's store-download callback made at the end of an open. */
#ifndef ITDB_PLAYCOUNTS_H
#define ITDB_PLAYCOUNTS_H

#include <glib.h>
#include <time.h>

G_BEGIN_DECLS

typedef struct _Itdb_iTunesDB Itdb_iTunesDB;
typedef struct _Itdb_Track Itdb_Track;
typedef struct _FImport FImport;
typedef struct _FContents FContents;

/* One entry of a device's play statistics. */
typedef struct _PlayCountEntry PlayCountEntry;
struct _PlayCountEntry
{
    guint32 play_count;      /* plays since the last synchronisation */
    guint32 skipped;         /* "iTunesStats" skip value, never merged */
    time_t time_played;      /* host time of the last play, 0 = none */
    guint32 time_played_raw; /* the same, device Mac time as stored */
    guint32 bookmark_ms;     /* 0 = none */
    gint32 rating;           /* 0 to 100, or -1 = no rating given */
    guint32 value_16;        /* never merged */
    guint32 skip_count;      /* skips since the last synchronisation */
    time_t last_skipped;     /* host time, never merged */
    guint32 stats_value_6;   /* never merged */
    guint32 stats_value_9;   /* never merged */
};

/* Minimum sizes below which a play-count file counts as absent. */
#define ITDB_PLAYCOUNTS_MIN_SIZE 96
#define ITDB_ITUNESSTATS_MIN_SIZE 6

/* Applies the table's entry for the track's persistent id to the track.
 * A null table, or a track without an entry, leaves the track alone. */
void itdb_track_merge_playcount (GHashTable *playcounts, Itdb_Track *track);

/* The store-download reader of the program, registered at start-up (null
 * unregisters). Called at the end of a successful open that was given
 * user_data (the program's device connection, which the library never looks
 * into), with that user_data and the play-count table of "PlayCounts.plist"
 * or null; the table is destroyed right after the call. Without user_data
 * nothing is called. */
typedef void (*ItdbPurchasedReaderFunc) (Itdb_iTunesDB *itdb, gpointer user_data,
                                         GHashTable *playcounts);
void itdb_set_purchased_reader (ItdbPurchasedReaderFunc reader);
ItdbPurchasedReaderFunc itdb_get_purchased_reader (void);

#ifdef ITDB_COMPILATION

/* Frees one entry (g_free; usable as a GDestroyNotify). */
void playcount_entry_free (PlayCountEntry *entry);

/* Merges one entry into a track: rating (old rating to app_rating), last
 * play, bookmark, plays (recent count, unplayed mark) and skips. */
void playcount_entry_merge (Itdb_Track *track, const PlayCountEntry *entry);

/* Chooses and reads the play-count file next to the database: fills
 * fimp->playcounts (file order) or fimp->playcounts_table (by persistent id).
 * FALSE, with fimp->error set, when the file cannot be read. */
gboolean playcounts_init (FImport *fimp);

/* The three readers playcounts_init uses, each on a file already in memory. */
gboolean playcounts_read (FImport *fimp, FContents *cts);
gboolean itunesstats_read (FImport *fimp, FContents *cts);
gboolean playcounts_plist_read (FImport *fimp, const gchar *filename);

/* The merge step of the track list: while fimp->playcounts holds entries the
 * track takes (and frees) the first one, else the table's entry for its
 * persistent id. */
void playcounts_merge_next (FImport *fimp, Itdb_Track *track);

/* Frees the entries left in fimp->playcounts and the table. */
void playcounts_clear (FImport *fimp);

/* Reads "OTGPlaylistInfo", "OTGPlaylistInfo_1", ... into playlists appended
 * to the database. Errors go into fimp->error; the open keeps its database.
 * FALSE when an error was set. */
gboolean read_OTG_playlists (FImport *fimp);

/* One on-the-go file already in memory, making a playlist named plname. */
gboolean process_OTG_file (FImport *fimp, FContents *cts, const gchar *plname);

#endif /* ITDB_COMPILATION */

G_END_DECLS

#endif /* ITDB_PLAYCOUNTS_H */
