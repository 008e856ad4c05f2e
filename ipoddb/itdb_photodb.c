/* The photo database: opening Photos/Photo Database, its albums, and the
 * album operations. */
#include "itdb_photodb.h"

#include <string.h>

#include <glib/gstdio.h>

#include "db-artwork-parser.h"
#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_paths.h"

/* ------------------------------------------------------------ photo paths */

static gchar *
photos_path (const gchar *mountpoint, const gchar *second)
{
    /* A null second ends the array right after "Photos", so the same helper gives the folder
       itself or an entry in it. */
    const gchar *components[] = { "Photos", second, NULL };
    return itdb_find_path_nocase (mountpoint, components);
}

gchar *
itdb_get_photos_dir (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return photos_path (mountpoint, NULL);
}

gchar *
itdb_get_photodb_path (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return photos_path (mountpoint, "Photo Database");
}

gchar *
itdb_get_photos_thumb_dir (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return photos_path (mountpoint, "Thumbs");
}

/* An existing folder or file keeps the spelling it has on the device; the standard spelling is
   used just for what has to be made. The caller frees the result. */
gchar *
itdb_photodb_get_path_for_writing (Itdb_PhotoDB *photodb)
{
    g_return_val_if_fail (photodb, NULL);
    const gchar *mountpoint = itdb_photodb_get_mountpoint (photodb);
    if (!mountpoint)
        return NULL;
    gchar *dir = itdb_get_photos_dir (mountpoint);
    if (!dir)
    {
        gchar *created = g_build_filename (mountpoint, "Photos", NULL);
        (void) g_mkdir (created, 0777);
        g_free (created);
        /* The result of g_mkdir is not looked at. This second lookup decides, so a folder that
           exists by now counts as success however it came about. */
        dir = itdb_get_photos_dir (mountpoint);
        if (!dir)
            return NULL;
    }
    /* The lookup gives null while the file does not exist yet, and the path is then built from the
       folder found above. */
    gchar *path = itdb_get_path (dir, "Photo Database");
    if (!path)
        path = g_build_filename (dir, "Photo Database", NULL);
    g_free (dir);
    return path;
}

/* ----------------------------------------------------------------- albums */

Itdb_PhotoAlbum *
itdb_photodb_photoalbum_new (const gchar *albumname)
{
    g_return_val_if_fail (albumname, NULL);
    /* The zeroed record has a null photodb, so the album belongs to the caller until
       itdb_photodb_photoalbum_add puts it into a database. */
    Itdb_PhotoAlbum *album = g_new0 (Itdb_PhotoAlbum, 1);
    album->album_type = ITDB_PHOTOALBUM_TYPE_NORMAL;
    album->name = g_strdup (albumname);
    return album;
}

/* Does not take the album out of its database's list. Unlink it first, as
   itdb_photodb_photoalbum_remove does, or the list keeps a dangling pointer. Null is accepted. */
void
itdb_photodb_photoalbum_free (Itdb_PhotoAlbum *album)
{
    if (!album)
        return;
    album->photodb = NULL;
    g_free (album->name);
    /* Frees the list nodes and not the photos, which belong to the database. */
    g_list_free (album->members);
    if (album->userdata && album->userdata_destroy)
        album->userdata_destroy (album->userdata);
    g_free (album);
}

/* Hands the album over to db, which frees it in itdb_photodb_free. There is no check for an album
   that is already in a list. */
void
itdb_photodb_photoalbum_add (Itdb_PhotoDB *db, Itdb_PhotoAlbum *album, gint pos)
{
    g_return_if_fail (db);
    g_return_if_fail (album);
    album->photodb = db;
    /* g_list_insert appends when pos is negative or past the end. Position 0 would displace the
       master album, which other functions recognise by being first. */
    db->photoalbums = g_list_insert (db->photoalbums, album, pos);
}

Itdb_PhotoAlbum *
itdb_photodb_photoalbum_create (Itdb_PhotoDB *db, const gchar *albumname, gint pos)
{
    g_return_val_if_fail (db, NULL);
    g_return_val_if_fail (albumname, NULL);
    Itdb_PhotoAlbum *album = itdb_photodb_photoalbum_new (albumname);
    itdb_photodb_photoalbum_add (db, album, pos);
    return album;
}

/* Gives the album back to the caller, who must then free it or add it again. The album has to be
   in a database, since its back pointer is how the list is found. */
void
itdb_photodb_photoalbum_unlink (Itdb_PhotoAlbum *album)
{
    g_return_if_fail (album);
    g_return_if_fail (album->photodb);
    album->photodb->photoalbums = g_list_remove (album->photodb->photoalbums, album);
    album->photodb = NULL;
}

/* Stores a borrowed pointer and does not put the photo into db->photos. Adding the same photo
   twice makes two members, and a negative position appends. */
void
itdb_photodb_photoalbum_add_photo (Itdb_PhotoDB *db, Itdb_PhotoAlbum *album,
                                   Itdb_Artwork *photo, gint position)
{
    g_return_if_fail (db);
    g_return_if_fail (album);
    g_return_if_fail (photo);
    album->members = g_list_insert (album->members, photo, position);
}

/* From an ordinary album just the membership goes and the photo lives on. With the first album or
   a null one, the photo leaves each album and is freed, so the caller's pointer is dead
   afterwards. */
void
itdb_photodb_remove_photo (Itdb_PhotoDB *db, Itdb_PhotoAlbum *album, Itdb_Artwork *photo)
{
    g_return_if_fail (db);
    g_return_if_fail (photo);

    /* The master album is told by its place at the head of the list, not by album_type. */
    if (album && (!db->photoalbums || album != db->photoalbums->data))
    {
        /* Removes repeated memberships too, since an album may name a photo more than once. */
        album->members = g_list_remove_all (album->members, photo);
        return;
    }
    /* From the master album (or none): out of the whole database. */
    for (GList *l = db->photoalbums; l; l = l->next)
    {
        Itdb_PhotoAlbum *each = l->data;
        if (each)
            each->members = g_list_remove_all (each->members, photo);
    }
    /* Freed only when this database owns it. The albums were cleared first, so none of them still
       points at the photo when it goes. */
    if (g_list_find (db->photos, photo))
    {
        db->photos = g_list_remove (db->photos, photo);
        itdb_artwork_free (photo);
    }
}

/* Frees the album, so the pointer must not be used afterwards. With remove_pics its photos are
   deleted from the whole database and so vanish from other albums as well. */
void
itdb_photodb_photoalbum_remove (Itdb_PhotoDB *db, Itdb_PhotoAlbum *album, gboolean remove_pics)
{
    g_return_if_fail (album);
    g_return_if_fail (db == NULL || album->photodb == db);

    /* A null db stands for the album's own database. For an album in no database the owner stays
       null, and remove_pics has no effect. */
    Itdb_PhotoDB *owner = db ? db : album->photodb;
    if (remove_pics && owner)
    {
        /* Removing a photo edits album->members; walk a copy. */
        GList *members = g_list_copy (album->members);
        for (GList *l = members; l; l = l->next)
        {
            /* A photo that is listed twice has already been freed when its second copy comes up.
               g_list_find compares pointers without reading them, so that copy is passed over. */
            if (l->data && g_list_find (owner->photos, l->data))
                itdb_photodb_remove_photo (owner, NULL, l->data);
        }
        g_list_free (members);
    }
    if (album->photodb)
        itdb_photodb_photoalbum_unlink (album);
    itdb_photodb_photoalbum_free (album);
}

/* Names are compared byte for byte, case included, and the first match wins when several albums
   share a name. */
Itdb_PhotoAlbum *
itdb_photodb_photoalbum_by_name (Itdb_PhotoDB *db, const gchar *albumname)
{
    g_return_val_if_fail (db, NULL);
    if (!albumname)
        return db->photoalbums ? db->photoalbums->data : NULL;
    for (GList *l = db->photoalbums; l; l = l->next)
    {
        Itdb_PhotoAlbum *album = l->data;
        if (album && album->name && strcmp (album->name, albumname) == 0)
            return album;
    }
    return NULL;
}

/* Photos and albums are searched together because itdb_photodb_write numbers them in one range.
   With photo ids 64 to 66 and album ids 103 and 104 the result is 104; an empty database gives 0. */
guint32
itdb_photodb_get_max_id (Itdb_PhotoDB *db)
{
    g_return_val_if_fail (db, 0);
    guint32 max = 0;
    for (GList *l = db->photos; l; l = l->next)
    {
        Itdb_Artwork *photo = l->data;
        if (photo && photo->id > max)
            max = photo->id;
    }
    for (GList *l = db->photoalbums; l; l = l->next)
    {
        Itdb_PhotoAlbum *album = l->data;
        if (album && (guint32) album->album_id > max)
            max = (guint32) album->album_id;
    }
    return max;
}

/* --------------------------------------------------------------- database */

Itdb_PhotoDB *
itdb_photodb_create (const gchar *mountpoint)
{
    Itdb_PhotoDB *db = g_new0 (Itdb_PhotoDB, 1);
    db->device = itdb_device_new ();
    if (mountpoint)
        itdb_device_set_mountpoint (db->device, mountpoint);
    /* The master album must go in first, because lookups and removals take the head of the list
       for it. Its type is set afterwards since new albums start out as normal ones. */
    Itdb_PhotoAlbum *album = itdb_photodb_photoalbum_create (db, _("Photo Library"), -1);
    album->album_type = ITDB_PHOTOALBUM_TYPE_MASTER;
    return db;
}

void
itdb_photodb_free (Itdb_PhotoDB *photodb)
{
    if (!photodb)
        return;
    /* Albums go before photos because their members are borrowed from the photo list. Freeing an
       album never touches a photo, so each photo is freed once, below. */
    g_list_free_full (photodb->photoalbums, (GDestroyNotify) itdb_photodb_photoalbum_free);
    for (GList *l = photodb->photos; l; l = l->next)
    {
        if (l->data)
            itdb_artwork_free (l->data);
    }
    g_list_free (photodb->photos);
    if (photodb->device)
        itdb_device_free (photodb->device);
    if (photodb->userdata && photodb->userdata_destroy)
        photodb->userdata_destroy (photodb->userdata);
    g_free (photodb);
}

Itdb_PhotoDB *
itdb_photodb_parse (const gchar *mountpoint, GError **error, const gchar *serial_number,
                    const gchar *model_number, const gchar *fallback_model,
                    const gchar *sysinfo_key)
{
    gchar *photos_dir = itdb_get_photos_dir (mountpoint);
    g_return_val_if_fail (mountpoint, NULL);
    if (!photos_dir)
    {
        gchar *expected = g_build_filename (mountpoint, "iPod_Control", "Photos", NULL);
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND,
                     _("Photos directory not found: '%s' (or similar)."), expected);
        g_free (expected);
        return NULL;
    }
    /* The folder was looked up just to prove that it exists. */
    g_free (photos_dir);

    Itdb_PhotoDB *db = g_new0 (Itdb_PhotoDB, 1);
    db->device = itdb_device_new ();
    /* These four pointers are stored without copying, so the caller's strings must outlive the
       database. */
    db->device->serial_number = serial_number;
    db->device->model_number = model_number;
    db->device->fallback_model = fallback_model;
    db->device->sysinfo_key = sysinfo_key;
    itdb_device_set_mountpoint (db->device, mountpoint);
    (void) ipod_parse_photo_db (db);

    /* Whether anything was loaded decides here, not the reader's return value. A missing or
       unreadable database file therefore gives a new database with just the master album, and
       error stays unset. */
    if (db->photos || db->photoalbums)
        return db;
    itdb_photodb_free (db);
    return itdb_photodb_create (mountpoint);
}

/* ------------------------------------------------- unsupported operations */

static Itdb_Artwork *
adding_not_supported (GError **error)
{
    itdb_set_writer_error_literal (error,
                                   _("Library compiled without gdk-pixbuf support. Picture support is disabled."));
    return NULL;
}

Itdb_Artwork *
itdb_photodb_add_photo (Itdb_PhotoDB *db, const gchar *filename, gint position, gint rotation,
                        GError **error)
{
    (void) position;
    (void) rotation;
    g_return_val_if_fail (db, NULL);
    g_return_val_if_fail (filename, NULL);
    return adding_not_supported (error);
}

Itdb_Artwork *
itdb_photodb_add_photo_from_data (Itdb_PhotoDB *db, const guchar *image_data,
                                  gsize image_data_len, gint position, gint rotation,
                                  GError **error)
{
    (void) image_data_len;
    (void) position;
    (void) rotation;
    g_return_val_if_fail (db, NULL);
    g_return_val_if_fail (image_data, NULL);
    return adding_not_supported (error);
}

Itdb_Artwork *
itdb_photodb_add_photo_from_pixbuf (Itdb_PhotoDB *db, gpointer pixbuf, gint position,
                                    gint rotation, GError **error)
{
    (void) position;
    (void) rotation;
    g_return_val_if_fail (db, NULL);
    g_return_val_if_fail (pixbuf, NULL);
    return adding_not_supported (error);
}

/* The new ids and any sysinfo update take effect even though the result is FALSE. */
gboolean
itdb_photodb_write (Itdb_PhotoDB *photodb, GError **error)
{
    g_return_val_if_fail (photodb, FALSE);
    g_return_val_if_fail (photodb->device, FALSE);

    /* Zero means that the byte order has not been determined yet. */
    if (photodb->device->byte_order == 0)
        itdb_device_autodetect_endianess (photodb->device);

    /* Photo ids run from 64 in list order. A null entry still uses up a number, so with a null in
       second place the photos around it get 64 and 66. */
    guint32 id = 64;
    guint photo_count = 0;
    for (GList *l = photodb->photos; l; l = l->next, photo_count++)
    {
        Itdb_Artwork *photo = l->data;
        if (photo)
            photo->id = id;
        id++;
    }

    gint32 index = 0;
    gint32 related = 100;
    guint previous_members = 0;
    for (GList *l = photodb->photoalbums; l; l = l->next, index++)
    {
        Itdb_PhotoAlbum *album = l->data;
        /* The first album gets 100 and the second 101. Each later one gets the previous value plus
           the previous album's member count plus one: if the second album has 5 members, the third
           gets 101 + 5 + 1 = 107. */
        if (index == 1)
            related = 101;
        else if (index > 1)
            related = related + (gint32) previous_members + 1;
        if (album)
        {
            /* Album ids follow the photo count: with 3 photos the albums get 103, 104 and so on. */
            album->album_id = (gint32) photo_count + 100 + index;
            album->related_id = related;
            previous_members = g_list_length (album->members);
        }
        else
        {
            /* A null album takes an index but counts as having no members. */
            previous_members = 0;
        }
    }

    /* Skipped when the caller passes in an error that is already set, because a GError must not be
       set over another one. */
    if (photodb->device->sysinfo_changed && !(error && *error))
        itdb_device_write_sysinfo (photodb->device, error);
    /* There is no writer for this file. */
    return FALSE;
}
