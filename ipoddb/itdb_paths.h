/* Paths under a device's mount point, resolved without regard to case, and
 * the handle that stands for either kind of database. */
#ifndef ITDB_PATHS_H
#define ITDB_PATHS_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _Itdb_Device Itdb_Device;
typedef struct _Itdb_iTunesDB Itdb_iTunesDB;
typedef struct _Itdb_PhotoDB Itdb_PhotoDB;

/* Either kind of database, for the artwork and photo readers. */
typedef enum
{
    DB_TYPE_ITUNES = 0,
    DB_TYPE_PHOTO = 1
} DbType;

typedef struct _Itdb_DB Itdb_DB;
struct _Itdb_DB
{
    DbType db_type;
    union
    {
        Itdb_iTunesDB *itdb;
        Itdb_PhotoDB *photodb;
    } db;
};

/* root/components[0]/components[1]/... with each component matched exactly
 * or else without regard to case; NULL when some component does not exist.
 * Empty components are passed over. Returns a new string. */
gchar *itdb_find_path_nocase (const gchar *root, const gchar *const *components);

/* Each returns a new string, or NULL when the path does not exist. */
gchar *itdb_get_control_dir (const gchar *mountpoint);
gchar *itdb_get_path (const gchar *dir, const gchar *file);
gchar *itdb_get_dir (const gchar *mountpoint, const gchar *dir);
gchar *itdb_get_itunes_dir (const gchar *mountpoint);
gchar *itdb_get_music_dir (const gchar *mountpoint);
gchar *itdb_get_device_dir (const gchar *mountpoint);
gchar *itdb_get_artwork_dir (const gchar *mountpoint);
gchar *itdb_get_itunescdb_path (const gchar *mountpoint);
gchar *itdb_get_itunesdb_path (const gchar *mountpoint);
gchar *itdb_get_itunessd_path (const gchar *mountpoint);
gchar *itdb_get_artworkdb_path (const gchar *mountpoint);

/* Mount point of a database's device (not a copy). */
const gchar *itdb_get_mountpoint (Itdb_iTunesDB *itdb);
const gchar *itdb_photodb_get_mountpoint (Itdb_PhotoDB *photodb);
guint itdb_musicdirs_number (Itdb_iTunesDB *itdb);

Itdb_iTunesDB *db_get_itunesdb (Itdb_DB *db);
Itdb_PhotoDB *db_get_photodb (Itdb_DB *db);
Itdb_Device *db_get_device (Itdb_DB *db);
const gchar *db_get_mountpoint (Itdb_DB *db);

G_END_DECLS

#endif /* ITDB_PATHS_H */
