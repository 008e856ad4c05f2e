/* State of one database write and the buffer it is assembled in, shared by
 * the iTunesDB writer, its sort indexes, the SQLite writer and the shuffle
 * writer. Internal to the library. */
#ifndef ITDB_WRITE_PRIVATE_H
#define ITDB_WRITE_PRIVATE_H

#include <string.h>

#include <glib.h>

#include "itdb_itunesdb.h"
#include "itdb_private.h"
#include "itdb_safe_write.h"

G_BEGIN_DECLS

typedef struct _WContents WContents;
typedef struct _FExport FExport;
typedef struct _AlbumArtistId AlbumArtistId;
typedef struct _TrackSortKeys TrackSortKeys;
typedef struct _TrackSortSet TrackSortSet;
typedef struct _LetterRange LetterRange;

/* One file assembled in memory. */
struct _WContents
{
    gchar *filename;            /* owned copy of the target path */
    gchar *contents;            /* owned bytes */
    gboolean reversed;          /* TRUE for a big-endian database */
    guint64 pos;                /* write position; bytes produced so far */
    guint64 alloc_size;
    GError *error;
};

struct _AlbumArtistId
{
    guint32 id;                 /* 1, 2, 3, ... in order of first appearance */
    guint64 dbid;               /* random 64-bit id */
};

/* One write: freed at its end. */
struct _FExport
{
    Itdb_iTunesDB *itdb;
    WContents *wcontents;
    gint32 next_id;
    GHashTable *albums;         /* Itdb_Track (first of its entry) -> AlbumArtistId */
    GHashTable *artists;
    GHashTable *composers;
    GError *error;
    /* Files written beside the database under temporary names, put in
     * place once the database itself is written (ItdbSafeWrite). */
    GPtrArray *staged;
    /* A folder the write created and removes again when it fails, or null. */
    gchar *created_dir;
};

/* A master-playlist member's keys for the sort indexes. A text's key is
 * its rank among the distinct collation keys of the library: ranks compare
 * as the keys do. */
struct _TrackSortKeys
{
    guint32 album_key;
    guint32 title_key;
    guint32 artist_key;
    guint32 genre_key;
    guint32 composer_key;
    gint32 track_number;
    gint32 disc_number;
    gint32 position;
    gint32 count;
    gunichar2 album_letter;
    gunichar2 title_letter;
    gunichar2 artist_letter;
    gunichar2 genre_letter;
    gunichar2 composer_letter;
};

/* The keys of all members and their order, sorted in place by each index
 * in turn. */
struct _TrackSortSet
{
    TrackSortKeys *keys;
    TrackSortKeys **order;
    guint count;
};

struct _LetterRange
{
    gunichar2 letter;
    gint32 start;
    gint32 count;
};

/* The writer's mhod request. */
typedef struct
{
    gboolean valid;
    gint32 type;
    union
    {
        const gchar *string;
        const Itdb_Chapterdata *chapterdata;
        const Itdb_SPLPref *splpref;
        const Itdb_SPLRules *splrules;
        TrackSortSet *mhod52coltracks;
        guint32 position;
    } data;
    guint32 mhod52sorttype;
    GList *mhod52jumptable;     /* LetterRange, filled by type 52, written by 53 */
} MHODRequest;

/* ---- buffer ---- */
WContents *wcontents_new (const gchar *filename, gboolean reversed);
void wcontents_free (WContents *cts);
/* Sets aside room for size bytes in all: a large database whose size is
 * estimated up front is then assembled without a copy. */
void wcontents_reserve (WContents *cts, guint64 size);
/* Grows the buffer to hold the bytes up to end. */
void wcontents_grow (WContents *cts, guint64 end);

/* The len bytes at offset, the buffer grown to hold them. */
static inline guchar *
wcontents_at (WContents *cts, guint64 offset, gsize len)
{
    if (G_UNLIKELY (offset + len > cts->alloc_size))
        wcontents_grow (cts, offset + len);
    return (guchar *) cts->contents + offset;
}

/* The len bytes at the write position, which moves past them; the caller
 * fills every one of them. */
static inline guchar *
wcontents_append (WContents *cts, gsize len)
{
    guchar *b = wcontents_at (cts, cts->pos, len);
    cts->pos += len;
    return b;
}

static inline void
store16 (guchar *b, guint16 n, gboolean big_endian)
{
    n = big_endian ? GUINT16_TO_BE (n) : GUINT16_TO_LE (n);
    memcpy (b, &n, 2);
}

static inline void
store32 (guchar *b, guint32 n, gboolean big_endian)
{
    n = big_endian ? GUINT32_TO_BE (n) : GUINT32_TO_LE (n);
    memcpy (b, &n, 4);
}

static inline void
store64 (guchar *b, guint64 n, gboolean big_endian)
{
    n = big_endian ? GUINT64_TO_BE (n) : GUINT64_TO_LE (n);
    memcpy (b, &n, 8);
}

void put_data_seek (WContents *cts, const void *data, gsize len, guint64 offset);
void put_data (WContents *cts, const void *data, gsize len);
void put_string (WContents *cts, const gchar *text);
void put_header (WContents *cts, const gchar *tag);

/* Integers in the database's byte order: most of what a database holds,
 * so they are stored straight into the buffer. */
static inline void put8int (WContents *cts, guint8 n) { *wcontents_append (cts, 1) = n; }
static inline void put16int (WContents *cts, guint16 n) { store16 (wcontents_append (cts, 2), n, cts->reversed); }
static inline void put24int (WContents *cts, guint32 n)
{
    guchar *b = wcontents_append (cts, 3);
    for (guint i = 0; i < 3; ++i)
        b[i] = (guchar) (n >> (cts->reversed ? 8 * (2 - i) : 8 * i));
}
static inline void put32int (WContents *cts, guint32 n) { store32 (wcontents_append (cts, 4), n, cts->reversed); }
static inline void put64int (WContents *cts, guint64 n) { store64 (wcontents_append (cts, 8), n, cts->reversed); }
/* Integers in the opposite byte order from the database. */
static inline void put16_other (WContents *cts, guint16 n) { store16 (wcontents_append (cts, 2), n, !cts->reversed); }
static inline void put32_other (WContents *cts, guint32 n) { store32 (wcontents_append (cts, 4), n, !cts->reversed); }
static inline void put64_other (WContents *cts, guint64 n) { store64 (wcontents_append (cts, 8), n, !cts->reversed); }
void put32int_seek (WContents *cts, guint32 n, guint64 offset);
static inline void put_zeros (WContents *cts, gsize n) { memset (wcontents_append (cts, n), 0, n); }
static inline void put32_n0 (WContents *cts, guint n) { put_zeros (cts, 4 * (gsize) n); }
static inline void put16_n0 (WContents *cts, guint n) { put_zeros (cts, 2 * (gsize) n); }
/* Patches the 32-bit length at start + 8 with pos - start. */
void fix_length (WContents *cts, guint64 start);

/* ---- record sizes ---- */
#define MHIT_HEADER_SIZE 584
#define MHYP_HEADER_SIZE 108
#define MHOD_HEADER_SIZE 24
#define MHIP_SIZE 76
/* A plain playlist entry: its mhip and position mhod. */
#define PLAIN_ENTRY_SIZE (MHIP_SIZE + 44)

/* ---- the write ---- */
FExport *fexport_new (Itdb_iTunesDB *itdb, const gchar *filename);
void fexport_free (FExport *fexp);
/* Orders the tracks (master playlist first), assigns ids and recounts the
 * playlists. FALSE with fexp->error set (ITDB_FILE_ERROR_ITDB_CORRUPT)
 * when a master-playlist member is missing or not in the track list; then
 * nothing has changed. */
gboolean prepare_itdb_for_write (FExport *fexp);
guint32 writer_album_id (const Itdb_Track *track);
guint32 writer_artist_id (const Itdb_Track *track);
guint32 writer_composer_id (const Itdb_Track *track);
void mk_mhod (FExport *fexp, MHODRequest *mhod);

/* A track's text fields (mhod type, offset in Itdb_Track), in the order they
 * are written. */
typedef struct
{
    gint32 type;
    glong offset;
} TrackTextField;
extern const TrackTextField writer_track_texts[];
extern const gsize writer_n_track_texts;

/* About what the database will take, a little more rather than less
 * (itdb_write_estimate.c). */
guint64 estimate_size (FExport *fexp);

/* Writes bytes under a temporary name beside final_path (itdb_safe_write.h)
 * and records the write in fexp->staged; put in place by the writer at its
 * end. */
gboolean itdb_stage_file (FExport *fexp, const gchar *final_path, const gchar *data, gsize len,
                          GError **error);
/* The same, for a file that exists already (copied). */
gboolean itdb_stage_copy (FExport *fexp, const gchar *from, const gchar *final_path,
                          GError **error);

/* ---- sort indexes (itdb_sort_index.c) ---- */
/* Null (with a warning) for a null member. */
TrackSortSet *mhod52_make_collate_keys (GList *members);
void mhod52_free_collate_keys (TrackSortSet *set);
gunichar2 jump_table_letter (const gchar *text);
gint mhod52_sort_title (gconstpointer a, gconstpointer b);
gint mhod52_sort_album (gconstpointer a, gconstpointer b);
gint mhod52_sort_artist (gconstpointer a, gconstpointer b);
gint mhod52_sort_genre (gconstpointer a, gconstpointer b);
gint mhod52_sort_composer (gconstpointer a, gconstpointer b);
void mk_mhod52 (FExport *fexp, MHODRequest *mhod);
void mk_mhod53 (FExport *fexp, MHODRequest *mhod);
/* The ten mhods of the master playlist; adds the number written to *count. */
void write_sort_indexes (FExport *fexp, Itdb_Playlist *mpl, guint32 *count);

/* ---- side files ---- */
gint itdb_sqlite_write_itdbs (FExport *fexp);
/* Builds the shuffle database of fexp's database and stages it as
 * "iTunesSD" in the device's iTunes folder. */
gboolean itdb_shuffle_stage (FExport *fexp);
/* The bytes of the shuffle database; prepare_itdb_for_write has run. */
gboolean itdb_shuffle_build (FExport *fexp, WContents *cts, GError **error);

G_END_DECLS

#endif /* ITDB_WRITE_PRIVATE_H */
