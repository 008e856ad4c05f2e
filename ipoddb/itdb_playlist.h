/* Playlist records of a music database, smart-playlist preferences and
 * rules, their classification and evaluation. */
#ifndef ITDB_PLAYLIST_H
#define ITDB_PLAYLIST_H

#include <glib.h>
#include <time.h>

G_BEGIN_DECLS

typedef struct _Itdb_iTunesDB Itdb_iTunesDB;
typedef struct _Itdb_Track Itdb_Track;
typedef struct _Itdb_Playlist Itdb_Playlist;
typedef struct _Itdb_Playlist_Private Itdb_Playlist_Private;
typedef struct _Itdb_SPLPref Itdb_SPLPref;
typedef struct _Itdb_SPLRules Itdb_SPLRules;
typedef struct _Itdb_SPLRule Itdb_SPLRule;

/* Application data attached to records: copy and free functions. */
typedef gpointer (*ItdbUserDataDuplicateFunc) (gpointer userdata);
typedef void (*ItdbUserDataDestroyFunc) (gpointer userdata);

/* What kind of value a rule's field holds. */
typedef enum
{
    ITDB_SPLFT_STRING = 1,
    ITDB_SPLFT_INT = 2,
    ITDB_SPLFT_BOOLEAN = 3,
    ITDB_SPLFT_DATE = 4,
    ITDB_SPLFT_PLAYLIST = 5,
    ITDB_SPLFT_UNKNOWN = 6,
    ITDB_SPLFT_BINARY_AND = 7
} ItdbSPLFieldType;

/* How a rule's action uses its values. */
typedef enum
{
    ITDB_SPLAT_STRING = 1,
    ITDB_SPLAT_INT = 2,
    ITDB_SPLAT_DATE = 3,
    ITDB_SPLAT_RANGE_INT = 4,
    ITDB_SPLAT_RANGE_DATE = 5,
    ITDB_SPLAT_INTHELAST = 6,
    ITDB_SPLAT_PLAYLIST = 7,
    ITDB_SPLAT_NONE = 8,
    ITDB_SPLAT_INVALID = 9,
    ITDB_SPLAT_UNKNOWN = 10,
    ITDB_SPLAT_BINARY_AND = 11
} ItdbSPLActionType;

/* Rule field codes the evaluator can read from a track. */
typedef enum
{
    ITDB_SPLFIELD_SONG_NAME = 0x02,
    ITDB_SPLFIELD_ALBUM = 0x03,
    ITDB_SPLFIELD_ARTIST = 0x04,
    ITDB_SPLFIELD_BITRATE = 0x05,
    ITDB_SPLFIELD_SAMPLE_RATE = 0x06,
    ITDB_SPLFIELD_YEAR = 0x07,
    ITDB_SPLFIELD_GENRE = 0x08,
    ITDB_SPLFIELD_KIND = 0x09,
    ITDB_SPLFIELD_DATE_MODIFIED = 0x0a,
    ITDB_SPLFIELD_TRACKNUMBER = 0x0b,
    ITDB_SPLFIELD_SIZE = 0x0c,
    ITDB_SPLFIELD_TIME = 0x0d,
    ITDB_SPLFIELD_COMMENT = 0x0e,
    ITDB_SPLFIELD_DATE_ADDED = 0x10,
    ITDB_SPLFIELD_COMPOSER = 0x12,
    ITDB_SPLFIELD_PLAYCOUNT = 0x16,
    ITDB_SPLFIELD_LAST_PLAYED = 0x17,
    ITDB_SPLFIELD_DISC_NUMBER = 0x18,
    ITDB_SPLFIELD_RATING = 0x19,
    ITDB_SPLFIELD_COMPILATION = 0x1f,
    ITDB_SPLFIELD_BPM = 0x23,
    ITDB_SPLFIELD_GROUPING = 0x27,
    ITDB_SPLFIELD_PLAYLIST = 0x28,
    ITDB_SPLFIELD_VIDEO_KIND = 0x3c,
    ITDB_SPLFIELD_TVSHOW = 0x3e,
    ITDB_SPLFIELD_SEASON_NR = 0x3f,
    ITDB_SPLFIELD_SKIPCOUNT = 0x44,
    ITDB_SPLFIELD_LAST_SKIPPED = 0x45,
    ITDB_SPLFIELD_ALBUMARTIST = 0x47
} ItdbSPLField;

/* The 22 rule actions the library knows. */
typedef enum
{
    ITDB_SPLACTION_IS_INT = 0x00000001,
    ITDB_SPLACTION_IS_GREATER_THAN = 0x00000010,
    ITDB_SPLACTION_IS_LESS_THAN = 0x00000040,
    ITDB_SPLACTION_IS_IN_THE_RANGE = 0x00000100,
    ITDB_SPLACTION_IS_IN_THE_LAST = 0x00000200,
    ITDB_SPLACTION_BINARY_AND = 0x00000400,
    ITDB_SPLACTION_BINARY_UNKNOWN1 = 0x00000800,
    ITDB_SPLACTION_IS_STRING = 0x01000001,
    ITDB_SPLACTION_CONTAINS = 0x01000002,
    ITDB_SPLACTION_STARTS_WITH = 0x01000004,
    ITDB_SPLACTION_ENDS_WITH = 0x01000008,
    ITDB_SPLACTION_IS_NOT_INT = 0x02000001,
    ITDB_SPLACTION_IS_NOT_GREATER_THAN = 0x02000010,
    ITDB_SPLACTION_IS_NOT_LESS_THAN = 0x02000040,
    ITDB_SPLACTION_IS_NOT_IN_THE_RANGE = 0x02000100,
    ITDB_SPLACTION_IS_NOT_IN_THE_LAST = 0x02000200,
    ITDB_SPLACTION_NOT_BINARY_AND = 0x02000400,
    ITDB_SPLACTION_BINARY_UNKNOWN2 = 0x02000800,
    ITDB_SPLACTION_IS_NOT = 0x03000001,
    ITDB_SPLACTION_DOES_NOT_CONTAIN = 0x03000002,
    ITDB_SPLACTION_DOES_NOT_START_WITH = 0x03000004,
    ITDB_SPLACTION_DOES_NOT_END_WITH = 0x03000008
} ItdbSPLAction;

/* Unit of a smart playlist's limit. */
typedef enum
{
    ITDB_LIMITTYPE_MINUTES = 0x01,
    ITDB_LIMITTYPE_MB = 0x02,
    ITDB_LIMITTYPE_SONGS = 0x03,
    ITDB_LIMITTYPE_HOURS = 0x04,
    ITDB_LIMITTYPE_GB = 0x05
} ItdbLimitType;

/* Which tracks a limit keeps; bit 31 reverses the last four. */
typedef enum
{
    ITDB_LIMITSORT_RANDOM = 0x02,
    ITDB_LIMITSORT_SONG_NAME = 0x03,
    ITDB_LIMITSORT_ALBUM = 0x04,
    ITDB_LIMITSORT_ARTIST = 0x05,
    ITDB_LIMITSORT_GENRE = 0x07,
    ITDB_LIMITSORT_MOST_RECENTLY_ADDED = 0x10,
    ITDB_LIMITSORT_LEAST_RECENTLY_ADDED = 0x80000010,
    ITDB_LIMITSORT_MOST_OFTEN_PLAYED = 0x14,
    ITDB_LIMITSORT_LEAST_OFTEN_PLAYED = 0x80000014,
    ITDB_LIMITSORT_MOST_RECENTLY_PLAYED = 0x15,
    ITDB_LIMITSORT_LEAST_RECENTLY_PLAYED = 0x80000015,
    ITDB_LIMITSORT_HIGHEST_RATING = 0x17,
    ITDB_LIMITSORT_LOWEST_RATING = 0x80000017
} ItdbLimitSort;

/* Rule match operators. */
#define ITDB_SPLMATCH_AND 0
#define ITDB_SPLMATCH_OR 1

/* "in the last" rules written by the writer carry this in both values. */
#define ITDB_SPL_DATE_IDENTIFIER G_GUINT64_CONSTANT (0x2dae2dae2dae2dae)

struct _Itdb_SPLPref
{
    guint8 liveupdate;
    guint8 checkrules;
    guint8 checklimits;
    guint32 limittype;
    guint32 limitsort;
    guint32 limitvalue;
    guint8 matchcheckedonly;
};

struct _Itdb_SPLRule
{
    guint32 field;
    guint32 action;
    gchar *string;    /* UTF-8 text of a string rule, or null */
    guint64 fromvalue;
    gint64 fromdate;
    guint64 fromunits;
    guint64 tovalue;
    gint64 todate;
    guint64 tounits;
    guint32 rule_value_104;
    guint32 rule_value_108;
    guint32 rule_value_112;
    guint32 rule_value_116;
    guint32 rule_value_120;
};

struct _Itdb_SPLRules
{
    guint32 rules_value_4;
    guint32 match_operator; /* ITDB_SPLMATCH_AND or ITDB_SPLMATCH_OR */
    GList *rules;           /* owned Itdb_SPLRule, in file order */
};

struct _Itdb_Playlist_Private
{
    guint32 header_value_80;
};

struct _Itdb_Playlist
{
    Itdb_iTunesDB *itdb;    /* owning database, or null while unlinked */
    gchar *name;
    guint8 type;            /* 1 = the master playlist */
    guint8 flag1;
    guint8 flag2;
    guint8 flag3;
    gint32 item_count;      /* entries the file declares */
    GList *members;         /* Itdb_Track, not owned, in position order */
    gboolean is_spl;
    time_t timestamp;
    guint64 id;
    guint64 parent_id;
    guint32 sort_order;
    guint32 podcast_flag;   /* 1 = the podcasts playlist */
    Itdb_SPLPref splpref;
    Itdb_SPLRules splrules;
    Itdb_Playlist_Private *priv;
    gpointer userdata;
    ItdbUserDataDuplicateFunc userdata_duplicate;
    ItdbUserDataDestroyFunc userdata_destroy;
};

/* Records and linking */
Itdb_Playlist *itdb_playlist_new (const gchar *title, gboolean spl);
void itdb_playlist_free (Itdb_Playlist *pl);
Itdb_Playlist *itdb_playlist_duplicate (Itdb_Playlist *pl);
void itdb_playlist_add (Itdb_iTunesDB *itdb, Itdb_Playlist *pl, gint32 pos);
void itdb_playlist_add_type5 (Itdb_iTunesDB *itdb, Itdb_Playlist *pl, gint32 pos);
void itdb_playlist_move (Itdb_Playlist *pl, gint32 pos);
void itdb_playlist_remove (Itdb_Playlist *pl);
void itdb_playlist_unlink (Itdb_Playlist *pl);
gboolean itdb_playlist_exists (Itdb_iTunesDB *itdb, Itdb_Playlist *pl);

/* Members */
void itdb_playlist_add_track (Itdb_Playlist *pl, Itdb_Track *track, gint32 pos);
void itdb_playlist_remove_track (Itdb_Playlist *pl, Itdb_Track *track);
gboolean itdb_playlist_contains_track (Itdb_Playlist *pl, Itdb_Track *track);
guint32 itdb_playlist_contain_track_number (Itdb_Track *track);
guint32 itdb_playlist_tracks_number (Itdb_Playlist *pl);
void itdb_playlist_randomize (Itdb_Playlist *pl);

/* Lookup and kinds */
Itdb_Playlist *itdb_playlist_by_id (Itdb_iTunesDB *itdb, guint64 id);
Itdb_Playlist *itdb_playlist_by_nr (Itdb_iTunesDB *itdb, guint32 num);
Itdb_Playlist *itdb_playlist_by_name (Itdb_iTunesDB *itdb, gchar *name);
Itdb_Playlist *itdb_playlist_mpl (Itdb_iTunesDB *itdb);
Itdb_Playlist *itdb_playlist_podcasts (Itdb_iTunesDB *itdb);
gboolean itdb_playlist_is_mpl (Itdb_Playlist *pl);
gboolean itdb_playlist_is_podcasts (Itdb_Playlist *pl);
gboolean itdb_playlist_is_audiobooks (Itdb_Playlist *pl);
void itdb_playlist_set_mpl (Itdb_Playlist *pl);
void itdb_playlist_set_podcasts (Itdb_Playlist *pl);

/* Smart playlists */
gboolean itdb_spl_action_known (guint32 action);
ItdbSPLFieldType itdb_splr_get_field_type (const Itdb_SPLRule *splr);
ItdbSPLActionType itdb_splr_get_action_type (const Itdb_SPLRule *splr);
void itdb_splr_validate (Itdb_SPLRule *splr);
Itdb_SPLRule *itdb_splr_new (void);
Itdb_SPLRule *itdb_splr_add_new (Itdb_Playlist *pl, gint pos);
void itdb_splr_add (Itdb_Playlist *pl, Itdb_SPLRule *splr, gint pos);
void itdb_splr_remove (Itdb_Playlist *pl, Itdb_SPLRule *splr);
void itdb_splr_free (Itdb_SPLRule *splr);
gboolean itdb_splr_eval (Itdb_SPLRule *splr, Itdb_Track *track);
void itdb_spl_copy_rules (Itdb_Playlist *dest, Itdb_Playlist *src);
void itdb_spl_update (Itdb_Playlist *spl);
void itdb_spl_update_all (Itdb_iTunesDB *itdb);
void itdb_spl_update_live (Itdb_iTunesDB *itdb);

#ifdef ITDB_COMPILATION
/* Links pl into *list (the database's playlists or type-5 playlists) at pos
 * (negative or past the end appends), giving it a unique id when it has 0. */
void itdb_playlist_add_internal (Itdb_iTunesDB *itdb, Itdb_Playlist *pl, gint32 pos,
                                 GList **list);

/* Appending many playlists to one list in constant time each: the appender
 * keeps the list's last link and the set of its ids. While it is in use the
 * list changes no other way. The result is that of itdb_playlist_add_internal
 * at position -1. */
typedef struct
{
    GList **list;
    GList *tail;
    GHashTable *ids;            /* keys point at each playlist's id */
} ItdbPlaylistAppender;

void itdb_playlist_appender_init (ItdbPlaylistAppender *appender, GList **list);
void itdb_playlist_appender_clear (ItdbPlaylistAppender *appender);
void itdb_playlist_append_internal (Itdb_iTunesDB *itdb, Itdb_Playlist *pl,
                                    ItdbPlaylistAppender *appender);
/* A deep copy of one rule. */
Itdb_SPLRule *itdb_splr_duplicate (const Itdb_SPLRule *splr);
#endif

G_END_DECLS

#endif /* ITDB_PLAYLIST_H */
