/* The music database of a device: its records (database, tracks, chapters,
 * playlists) and the reader of "iTunesDB" / "iTunesCDB". */
#ifndef ITDB_ITUNESDB_H
#define ITDB_ITUNESDB_H

#include <glib.h>
#include <time.h>

#include "itdb_errors.h"
#include "itdb_playlist.h"

G_BEGIN_DECLS

typedef struct _Itdb_iTunesDB Itdb_iTunesDB;
typedef struct _Itdb_iTunesDB_Private Itdb_iTunesDB_Private;
typedef struct _Itdb_Track Itdb_Track;
typedef struct _Itdb_Track_Private Itdb_Track_Private;
typedef struct _Itdb_Chapterdata Itdb_Chapterdata;
typedef struct _Itdb_Chapter Itdb_Chapter;
typedef struct _Itdb_Device Itdb_Device;
typedef struct _Itdb_Artwork Itdb_Artwork;

/* media_type bits */
#define ITDB_MEDIATYPE_AUDIO      0x0001
#define ITDB_MEDIATYPE_MOVIE      0x0002
#define ITDB_MEDIATYPE_PODCAST    0x0004
#define ITDB_MEDIATYPE_AUDIOBOOK  0x0008
#define ITDB_MEDIATYPE_MUSICVIDEO 0x0020
#define ITDB_MEDIATYPE_TVSHOW     0x0040
#define ITDB_MEDIATYPE_RINGTONE   0x4000
#define ITDB_MEDIATYPE_ITUNESU    0x200000
#define ITDB_MEDIATYPE_BOOKS      0xC00000 /* either bit */

struct _Itdb_iTunesDB_Private
{
    GList *type5_playlists; /* Itdb_Playlist of the type-5 playlist section */
    guint16 value_32;
    guint16 value_34;
    guint64 value_36;
    guint16 value_70;
    guint64 id2;
    gint32 value_80;
    gint32 value_84;
    gint16 value_160;
    gint16 value_162;
    gint16 value_164;
    gint16 value_166;
    gint16 value_168;       /* compression flag */
    gchar *genius_string;   /* body of the type-9 section, or null */
};

struct _Itdb_iTunesDB
{
    GList *tracks;          /* Itdb_Track, in file order */
    GList *playlists;       /* Itdb_Playlist, then the on-the-go playlists */
    gchar *filename;        /* the file that was read */
    Itdb_Device *device;
    guint32 version;
    guint64 id;
    gint32 value_108;
    Itdb_iTunesDB_Private *priv;
    gpointer userdata;
    ItdbUserDataDuplicateFunc userdata_duplicate;
    ItdbUserDataDestroyFunc userdata_destroy;
};

struct _Itdb_Chapter
{
    guint32 startpos;       /* never 0: 0 is stored as 1 */
    gchar *chaptertitle;    /* owned UTF-8 */
};

struct _Itdb_Chapterdata
{
    GList *chapters;        /* Itdb_Chapter, in file order */
    guint32 header_0;
    guint32 header_4;
    guint32 header_8;
};

/* Ids assigned by the writer. */
struct _Itdb_Track_Private
{
    guint32 id;
    guint32 album_id;
    guint32 artist_id;
    guint32 composer_id;
};

struct _Itdb_Track
{
    Itdb_iTunesDB *itdb;
    gchar *title;
    gchar *device_path;     /* ":"-separated path on the device */
    gchar *album;
    gchar *artist;
    gchar *genre;
    gchar *filetype;
    gchar *comment;
    gchar *category;
    gchar *composer;
    gchar *grouping;
    gchar *description;
    gchar *podcast_url;
    gchar *podcast_rss;
    Itdb_Chapterdata *chapterdata;
    gchar *subtitle;
    gchar *tv_show;
    gchar *tv_episode;
    gchar *tv_network;
    gchar *album_artist;
    gchar *keywords;
    gchar *sort_artist;
    gchar *sort_title;
    gchar *sort_album;
    gchar *sort_album_artist;
    gchar *sort_composer;
    gchar *sort_tv_show;
    guint32 id;
    gint32 size;
    gint32 length_ms;
    gint32 disc_number;
    gint32 disc_count;
    gint32 track_number;
    gint32 track_count;
    gint32 bitrate;
    guint16 samplerate;
    guint16 samplerate_low;
    gint32 year;
    gint32 volume;
    guint32 soundcheck;
    time_t time_added;
    time_t time_modified;
    time_t time_played;
    guint32 time_played_raw;    /* device Mac time as stored */
    guint32 bookmark_ms;
    guint32 rating;             /* 0 to 100, 20 per star */
    guint32 play_count;
    guint32 play_count2;
    guint32 recent_play_count;
    gboolean transferred;
    gint16 bpm;
    guint8 app_rating;
    guint8 type1;
    guint8 type2;
    guint8 compilation;
    guint32 start_ms;
    guint32 stop_ms;
    guint8 checked;
    guint64 persistent_id;
    guint32 drm_user_id;
    guint32 visible;
    guint32 filetype_marker;
    guint16 artwork_count;
    guint32 artwork_size;
    float samplerate_float;
    guint16 filetype_flag;
    guint32 value_132;
    time_t time_released;
    guint16 filetype_code;
    guint16 explicit_flag;
    guint32 value_148;
    guint32 value_152;
    guint32 skip_count;
    guint32 recent_skip_count;
    guint32 last_skipped;       /* host time kept in 32 bits */
    guint8 has_artwork;         /* 1 = has artwork, 2 = none */
    guint8 skip_when_shuffling;
    guint8 remember_playback_position;
    guint8 flag_167;
    guint64 persistent_id2;
    guint8 lyrics_flag;
    guint8 movie_flag;
    guint8 unplayed_mark;       /* 1 = played (no mark) */
    guint8 value_179;
    guint32 value_180;
    guint32 pregap;
    guint64 sample_count;
    guint32 value_196;
    guint32 postgap;
    guint32 value_204;
    guint32 media_type;         /* ITDB_MEDIATYPE_* bits */
    guint32 season_number;
    guint32 episode_number;
    guint32 value_220;
    guint32 value_224;
    guint32 value_228;
    guint32 value_232;
    guint32 value_236;
    guint32 value_240;
    guint32 value_244;
    guint32 gapless_data;
    guint32 value_252;
    guint16 gapless_track_flag;
    guint16 gapless_album_flag;
    Itdb_Artwork *artwork;      /* owned */
    guint32 mhii_link;          /* id of the artwork item */
    Itdb_Track_Private *priv;
    gpointer userdata;
    ItdbUserDataDuplicateFunc userdata_duplicate;
    ItdbUserDataDestroyFunc userdata_destroy;
};

/* Opening and freeing.
 * user_data: the program's device connection (or null); only handed on to
 * the store-download reader (itdb_playcounts.h). The four identity strings are referenced, not
 * copied: the caller keeps them alive until itdb_free. */
Itdb_iTunesDB *itdb_parse (const gchar *mountpoint, GError **error,
                           const gchar *serial_number, const gchar *model_number,
                           const gchar *fallback_model, const gchar *sysinfo_key,
                           gpointer user_data);
Itdb_iTunesDB *itdb_parse_file (const gchar *filename, GError **error);
Itdb_iTunesDB *itdb_new (void);
void itdb_free (Itdb_iTunesDB *itdb);
Itdb_iTunesDB *itdb_duplicate (Itdb_iTunesDB *itdb);
void itdb_set_mountpoint (Itdb_iTunesDB *itdb, const gchar *mountpoint);
/* Writes the database to filename (the device's own file when null). */
gboolean itdb_write_file (Itdb_iTunesDB *itdb, const gchar *filename, GError **error);

guint32 itdb_playlists_number (Itdb_iTunesDB *itdb);
guint32 itdb_tracks_number (Itdb_iTunesDB *itdb);
guint32 itdb_tracks_number_nontransferred (Itdb_iTunesDB *itdb);

/* Tracks */
Itdb_Track *itdb_track_new (void);
void itdb_track_add (Itdb_iTunesDB *itdb, Itdb_Track *track, gint32 pos);
void itdb_track_set_defaults (Itdb_Track *track);
void itdb_track_free (Itdb_Track *track);
/* Puts text (taken over; may be null) in the track's string field (one of
 * its own members, e.g. &track->album). A parsed track keeps its texts in
 * blocks it shares with the other tracks of its parse (one text may serve
 * several tracks): a field is replaced through this call, never by a
 * g_free of the old text. */
void itdb_track_replace_text (Itdb_Track *track, gchar **field, gchar *text);
void itdb_track_remove (Itdb_Track *track);
void itdb_track_unlink (Itdb_Track *track);
Itdb_Track *itdb_track_duplicate (Itdb_Track *tr);
Itdb_Track *itdb_track_by_id (Itdb_iTunesDB *itdb, guint32 id);
GTree *itdb_track_id_tree_create (Itdb_iTunesDB *itdb);
void itdb_track_id_tree_destroy (GTree *idtree);
Itdb_Track *itdb_track_id_tree_by_id (GTree *idtree, guint32 id);

/* Track thumbnails (setting one is not supported: each setter clears the
 * track's artwork and returns FALSE). image is a GdkPixbuf. */
gboolean itdb_track_set_thumbnails (Itdb_Track *track, const gchar *filename);
gboolean itdb_track_set_thumbnails_from_data (Itdb_Track *track, const guchar *image_data,
                                              gsize image_data_len);
gboolean itdb_track_set_thumbnails_from_pixbuf (Itdb_Track *track, gpointer pixbuf);
void itdb_track_remove_thumbnails (Itdb_Track *track);
gboolean itdb_track_has_thumbnails (Itdb_Track *track);
/* A new GdkPixbuf, or null. */
gpointer itdb_track_get_thumbnail (Itdb_Track *track, gint width, gint height);

/* Chapters */
Itdb_Chapterdata *itdb_chapterdata_new (void);
gboolean itdb_chapterdata_add_chapter (Itdb_Chapterdata *chapterdata, guint32 startpos,
                                       const gchar *chaptertitle);
void itdb_chapterdata_free (Itdb_Chapterdata *chapterdata);
void itdb_chapterdata_remove_chapters (Itdb_Chapterdata *chapterdata);
void itdb_chapterdata_remove_chapter (Itdb_Chapterdata *chapterdata, Itdb_Chapter *chapter);
void itdb_chapterdata_unlink_chapter (Itdb_Chapterdata *chapterdata, Itdb_Chapter *chapter);
Itdb_Chapterdata *itdb_chapterdata_duplicate (Itdb_Chapterdata *chapterdata);
Itdb_Chapter *itdb_chapter_new (void);
void itdb_chapter_free (Itdb_Chapter *chapter);
Itdb_Chapter *itdb_chapter_duplicate (Itdb_Chapter *chapter);

#ifdef ITDB_COMPILATION
gboolean itdb_track_set_thumbnails_internal (Itdb_Track *track, const gchar *filename,
                                             const guchar *image_data, gsize image_data_len,
                                             gpointer pixbuf);
/* A random 64-bit value: two 32-bit random numbers, the first the high half. */
guint64 itdb_random_guint64 (void);
#endif

G_END_DECLS

#endif /* ITDB_ITUNESDB_H */
