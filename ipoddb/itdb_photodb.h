/* The photo database: photos, albums that name them, and the device record. */
#ifndef ITDB_PHOTODB_H
#define ITDB_PHOTODB_H

#include <glib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "itdb_artwork.h"

G_BEGIN_DECLS

typedef struct _Itdb_Device Itdb_Device;
typedef struct _Itdb_PhotoDB Itdb_PhotoDB;
typedef struct _Itdb_PhotoAlbum Itdb_PhotoAlbum;

struct _Itdb_PhotoDB
{
    GList *photos;              /* Itdb_Artwork, owned, in file order */
    GList *photoalbums;         /* Itdb_PhotoAlbum, owned, in file order */
    Itdb_Device *device;        /* owned */
    gint32 reserved_int1;
    gint32 reserved_int2;
    gpointer reserved1;
    gpointer reserved2;
    guint64 usertype;
    gpointer userdata;
    gpointer (*userdata_duplicate) (gpointer userdata);
    void (*userdata_destroy) (gpointer userdata);
};

/* Album types. */
#define ITDB_PHOTOALBUM_TYPE_MASTER 1
#define ITDB_PHOTOALBUM_TYPE_NORMAL 2

struct _Itdb_PhotoAlbum
{
    Itdb_PhotoDB *photodb;      /* borrowed; null when not in a database */
    gchar *name;                /* owned UTF-8, or null */
    GList *members;             /* Itdb_Artwork borrowed from photodb->photos; may hold nulls */
    guint8 album_type;
    /* Kept from the album record, not interpreted; named by their offsets. */
    guint8 value_31;
    guint8 value_32;
    guint8 value_33;
    guint8 value_34;
    guint8 value_35;
    gint32 value_36;
    gint32 value_40;
    gint64 value_56;
    gint32 value_24;
    gint16 value_28;
    gint32 value_44;
    gint32 value_48;
    gint32 album_id;
    gint32 related_id;
    gint32 reserved_int1;
    gint32 reserved_int2;
    gpointer reserved1;
    gpointer reserved2;
    guint64 usertype;
    gpointer userdata;
    gpointer (*userdata_duplicate) (gpointer userdata);
    void (*userdata_destroy) (gpointer userdata);
};

/* Opens Photos/Photo Database under mountpoint. The four identity strings
 * are borrowed until itdb_photodb_free. Null with ITDB_FILE_ERROR_NOTFOUND
 * when there is no Photos folder. */
Itdb_PhotoDB *itdb_photodb_parse (const gchar *mountpoint, GError **error,
                                  const gchar *serial_number,
                                  const gchar *model_number,
                                  const gchar *fallback_model,
                                  const gchar *sysinfo_key);
void itdb_photodb_free (Itdb_PhotoDB *photodb);

/* A new empty database with the master album "Photo Library". */
Itdb_PhotoDB *itdb_photodb_create (const gchar *mountpoint);

Itdb_PhotoAlbum *itdb_photodb_photoalbum_new (const gchar *albumname);
void itdb_photodb_photoalbum_free (Itdb_PhotoAlbum *album);
Itdb_PhotoAlbum *itdb_photodb_photoalbum_create (Itdb_PhotoDB *db, const gchar *albumname,
                                                 gint pos);
void itdb_photodb_photoalbum_add (Itdb_PhotoDB *db, Itdb_PhotoAlbum *album, gint pos);
void itdb_photodb_photoalbum_unlink (Itdb_PhotoAlbum *album);
void itdb_photodb_photoalbum_add_photo (Itdb_PhotoDB *db, Itdb_PhotoAlbum *album,
                                        Itdb_Artwork *photo, gint position);
void itdb_photodb_remove_photo (Itdb_PhotoDB *db, Itdb_PhotoAlbum *album,
                                Itdb_Artwork *photo);
void itdb_photodb_photoalbum_remove (Itdb_PhotoDB *db, Itdb_PhotoAlbum *album,
                                     gboolean remove_pics);
/* Null name: the first album. */
Itdb_PhotoAlbum *itdb_photodb_photoalbum_by_name (Itdb_PhotoDB *db, const gchar *albumname);
/* The largest photo id or album id. */
guint32 itdb_photodb_get_max_id (Itdb_PhotoDB *db);

/* Adding photos is not supported: each sets an error and returns null. */
Itdb_Artwork *itdb_photodb_add_photo (Itdb_PhotoDB *db, const gchar *filename,
                                      gint position, gint rotation, GError **error);
Itdb_Artwork *itdb_photodb_add_photo_from_data (Itdb_PhotoDB *db,
                                                const guchar *image_data,
                                                gsize image_data_len,
                                                gint position, gint rotation,
                                                GError **error);
Itdb_Artwork *itdb_photodb_add_photo_from_pixbuf (Itdb_PhotoDB *db, gpointer pixbuf,
                                                  gint position, gint rotation,
                                                  GError **error);
/* Renumbers photos and albums; there is no writer, so always FALSE. */
gboolean itdb_photodb_write (Itdb_PhotoDB *photodb, GError **error);

/* Path of the Photo Database to write, creating a missing Photos folder
 * (mode 0777); null without a mount point or when the folder cannot be made. */
gchar *itdb_photodb_get_path_for_writing (Itdb_PhotoDB *photodb);

/* Photo folders under a mount point, each component matched without regard
 * to case; new paths of existing files or folders, or null. */
gchar *itdb_get_photos_dir (const gchar *mountpoint);
gchar *itdb_get_photodb_path (const gchar *mountpoint);
gchar *itdb_get_photos_thumb_dir (const gchar *mountpoint);

G_END_DECLS

#endif /* ITDB_PHOTODB_H */
