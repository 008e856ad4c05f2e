/* Parse state shared by the database readers: one file in memory with
 * range-checked, byte-order-aware reads, and the state of one open. */
#ifndef ITDB_PRIVATE_H
#define ITDB_PRIVATE_H

#include <glib.h>

#include "itdb_itunesdb.h"

G_BEGIN_DECLS

typedef struct _FContents FContents;
typedef struct _FImport FImport;
typedef struct _MHODData MHODData;
typedef struct _ItdbTextStore ItdbTextStore;

/* Reads of one byte order at an offset. Each checks the range first
 * (check_seek) and returns 0 when it fails, with the contents' error set. */
typedef struct _FContentsReader
{
    guint16 (*get16) (FContents *cts, glong seek);
    guint32 (*get24) (FContents *cts, glong seek);
    guint32 (*get32) (FContents *cts, glong seek);
    guint64 (*get64) (FContents *cts, glong seek);
    float (*get32f) (FContents *cts, glong seek);
} FContentsReader;

/* One file in memory. */
struct _FContents
{
    gchar *filename;            /* owned copy */
    gchar *contents;            /* owned bytes */
    gboolean reversed;          /* TRUE for a big-endian file */
    FContentsReader reader;     /* the file's byte order */
    FContentsReader other_reader; /* the opposite byte order */
    gsize length;
    GError *error;              /* the first failed read, or null */
};

/* The state of one parse, freed at its end. */
struct _FImport
{
    Itdb_iTunesDB *itdb;
    FContents *fcontents;
    GArray *pos_entries;        /* PosEntry of the playlist being read, file order */
    GList *parsed_tracks;       /* tracks read so far, newest first */
    GString *track_texts;       /* the texts of the track being read */
    ItdbTextStore *texts;       /* where the tracks' texts are kept */
    GList *playcounts;          /* PlayCountEntry, file order */
    GHashTable *playcounts_table; /* guint64 persistent id -> PlayCountEntry */
    GHashTable *tracks_by_id;   /* guint32 id -> track while playlists are read */
    ItdbPlaylistAppender appender; /* the list playlists are read into */
    GError *error;              /* the first error of the parse */
};

/* One mhod as read. */
struct _MHODData
{
    gboolean valid;
    gint32 type;                /* the mhod type, or -1 */
    union
    {
        gchar *string;
        Itdb_Chapterdata *chapterdata;
        Itdb_SPLPref *splpref;
        Itdb_SPLRules *splrules;
        GList *mhod52coltracks;
        guint32 position;
    } data;
};

/* Files in memory */
/* The whole file, read without ever blocking: anything but a regular file
 * (a FIFO, a device node, a folder) fails with a G_FILE_ERROR. */
FContents *fcontents_read (const gchar *filename, GError **error);
/* Takes ownership of data (g_malloc'd); never fails. */
FContents *fcontents_new_from_data (const gchar *filename, gchar *data, gsize length);
void fcontents_free (FContents *cts);
void fcontents_set_reversed (FContents *cts, gboolean reversed);

/* TRUE when [seek, seek + len) lies in the file; otherwise the contents'
 * error becomes ITDB_FILE_ERROR_SEEK (unless one is set) and FALSE. */
gboolean check_seek (FContents *cts, glong seek, glong len);
/* TRUE when the 4 bytes at seek are the tag (backwards in a big-endian file). */
gboolean check_header_seek (FContents *cts, const gchar *data, glong seek);
/* TRUE when the len bytes at seek equal data (no byte-order handling). */
gboolean cmp_n_bytes_seek (FContents *cts, const gchar *data, glong seek, glong len);
/* Copies len bytes at seek to data; FALSE (data untouched) outside the file. */
gboolean seek_get_n_bytes (FContents *cts, gchar *data, glong seek, glong len);

/* Reads in the file's byte order (reader) and in the opposite one. */
guint8 get8int (FContents *cts, glong seek);
#define get16int(cts, seek) ((cts)->reader.get16 ((cts), (seek)))
#define get24int(cts, seek) ((cts)->reader.get24 ((cts), (seek)))
#define get32int(cts, seek) ((cts)->reader.get32 ((cts), (seek)))
#define get64int(cts, seek) ((cts)->reader.get64 ((cts), (seek)))
#define get32float(cts, seek) ((cts)->reader.get32f ((cts), (seek)))
#define get16_other(cts, seek) ((cts)->other_reader.get16 ((cts), (seek)))
#define get32_other(cts, seek) ((cts)->other_reader.get32 ((cts), (seek)))
#define get64_other(cts, seek) ((cts)->other_reader.get64 ((cts), (seek)))
/* Fixed little-endian reads whatever the file's order (range-checked). */
guint16 get16lint (FContents *cts, glong seek);
guint32 get24lint (FContents *cts, glong seek);
guint32 get32lint (FContents *cts, glong seek);
guint64 get64lint (FContents *cts, glong seek);
/* Fixed big-endian reads (range-checked). */
guint16 get16bint (FContents *cts, glong seek);
guint32 get24bint (FContents *cts, glong seek);
guint32 get32bint (FContents *cts, glong seek);
guint64 get64bint (FContents *cts, glong seek);

/* The parse state's first error; later ones are dropped. Takes *err. */
void fimport_take_error (FImport *fimp, GError **err);

/* The reader's steps (itdb_itunesdb.c). */
gboolean itdb_parse_internal (Itdb_iTunesDB *itdb, gboolean compressed, GError **error,
                              gpointer user_data);
glong find_mhsd_by_type (FContents *cts, guint32 type);
glong find_next_a_in_b (FContents *cts, const gchar *a, glong b_seek, glong start_seek);
MHODData get_mhod (FImport *fimp, glong mhod_seek, guint32 *ml);
gboolean parse_playlists (FImport *fimp, glong mhsd_seek);
void mhod_data_clear (MHODData *mhod);

/* Adds the tracks of a list kept newest first (which it takes over, links
 * and all) as a run of itdb_track_add at position 0 would, one after the
 * other in the list's order: each gets the defaults in that order, and the
 * database's list begins with them in reverse, that is in the order they were
 * read. The tracks carry no user data. A free persistent id is found
 * through a table of the ids taken, not by a walk of the list per track. */
void itdb_track_add_parsed_internal (Itdb_iTunesDB *itdb, GList *newest_first);
/* The texts of one parse's tracks: large blocks that the tracks share and
 * that go with the last of them, so that no track's texts take an
 * allocation of their own. A text of a kind that repeats across tracks (an
 * album, an artist, a file type) is kept once while the parse runs. */
ItdbTextStore *itdb_text_store_new (void);
/* A copy of text (NUL-terminated, len bytes before the NUL) in the store.
 * kind (0 to 31, its mhod type) names a kind of text that repeats across
 * tracks: such a text gets the copy an earlier one of the same value got.
 * -1 for a text of one track. */
gchar *itdb_text_store_add (ItdbTextStore *store, const gchar *text, gsize len, gint kind);
/* The parse is over: the table that finds repeated texts goes, the texts
 * stay for the tracks. */
void itdb_text_store_end_parse (ItdbTextStore *store);
/* Drops one holder of the store; the last frees the texts. */
void itdb_text_store_unref (ItdbTextStore *store);
/* Gives a track without a store the store its string fields point into
 * (adding a holder): itdb_track_free lets go of it. */
void itdb_track_take_texts_internal (Itdb_Track *track, ItdbTextStore *store);

G_END_DECLS

#endif /* ITDB_PRIVATE_H */
