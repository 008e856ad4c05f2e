/* Paths under a device's mount point. Devices and their mirror folders do not
 * agree on the case of names, and Linux file systems are case-sensitive, so
 * every component is matched exactly first and then without regard to case. */
#include <string.h>
#include <sys/stat.h>

#include <glib/gstdio.h>

#include "itdb_paths.h"
#include "itdb_device.h"

#include "itdb_itunesdb.h"
#include "itdb_photodb.h"

/* A component that would climb out of (or stay at) the folder it is looked up
 * in, or name more than one level, is never resolved: names reach here from
 * device data. */
static gboolean
component_is_single_name (const gchar *component)
{
    /* Only whole names "." and ".." are refused; a name such as ".hidden" or "a..b" passes. */
    if (strcmp (component, ".") == 0 || strcmp (component, "..") == 0)
        return FALSE;
    return strchr (component, G_DIR_SEPARATOR) == NULL;
}

/* A path that exists and is not a symbolic link: a link on a device could
 * lead a read (or a write on the read path) out of the mount point. */
static gboolean
exists_in_place (const gchar *path)
{
    /* g_lstat describes a link itself, where a plain stat would follow it and report on its
       target, so S_ISLNK could not catch it. */
    GStatBuf st;
    return g_lstat (path, &st) == 0 && !S_ISLNK (st.st_mode);
}

/* The entry of folder whose name equals component without regard to case,
 * as the folder spells it (file-system encoding), or NULL. */
static gchar *
find_entry_nocase (const gchar *folder, const gchar *component)
{
    /* A folder that is missing, unreadable or really a plain file counts as having no match; the
       caller sees the same NULL in each case. */
    GDir *dir = g_dir_open (folder, 0, NULL);
    if (!dir)
        return NULL;

    gchar *wanted = g_utf8_casefold (component, -1);
    gchar *found = NULL;
    const gchar *entry;
    while (!found && (entry = g_dir_read_name (dir)) != NULL) {
        /* Names on disk are in the file-system encoding, while component is UTF-8, so each entry
           is converted before folding. The conversion serves the comparison only. */
        gchar *utf8 = g_filename_to_utf8 (entry, -1, NULL, NULL, NULL);
        if (!utf8)
            continue; /* not representable as UTF-8: cannot match */
        gchar *folded = g_utf8_casefold (utf8, -1);
        /* g_utf8_collate normalises both strings, so an accented letter stored as one code point
           equals the same letter stored as base plus accent. The first match in directory order
           ends the loop. The entry belongs to dir, so it is copied before g_dir_close. */
        if (g_utf8_collate (folded, wanted) == 0)
            found = g_strdup (entry);
        g_free (folded);
        g_free (utf8);
    }
    g_free (wanted);
    g_dir_close (dir);
    return found;
}

/* Walks down from root one component at a time, keeping in current the path as spelled on disk.
   With root "/mnt" and components "iTunes_Control", "iTunes", a device holding
   "itunes_control/iTunes" gives "/mnt/itunes_control/iTunes". Returns a new string that the caller
   frees with g_free, or NULL as soon as one component cannot be resolved. Nothing is created. Root
   itself may be a symbolic link, since only the components below it are tested. */
gchar *
itdb_find_path_nocase (const gchar *root, const gchar *const *components)
{
    if (!root)
        return NULL;

    gchar *current = g_strdup (root);
    /* A null components list is accepted and behaves like an empty one: the result is root, if it
       exists. */
    for (const gchar *const *c = components; c && *c; ++c) {
        if (**c == '\0')
            continue;
        if (!component_is_single_name (*c)) {
            g_free (current);
            return NULL;
        }
        gchar *local = g_filename_from_utf8 (*c, -1, NULL, NULL, NULL);
        if (!local) {
            g_free (current);
            return NULL;
        }
        gchar *joined = g_build_filename (current, local, NULL);
        g_free (local);
        /* The folder is scanned only when the exact spelling is absent or is a link, so an exact
           match wins over entries that differ in case. */
        if (!exists_in_place (joined)) {
            g_free (joined);
            joined = NULL;
            gchar *entry = find_entry_nocase (current, *c);
            if (entry) {
                /* The entry is already in the file-system encoding, so unlike the component it is
                   joined without conversion. */
                joined = g_build_filename (current, entry, NULL);
                g_free (entry);
                /* The scan compares names only, so the entry it found must pass the link test as
                   well. */
                if (!exists_in_place (joined)) {
                    g_free (joined);
                    joined = NULL;
                }
            }
        }
        g_free (current);
        if (!joined)
            return NULL;
        current = joined;
    }

    /* Each resolved component was already tested; this check matters when no component was used
       and current is still the bare root. */
    if (!g_file_test (current, G_FILE_TEST_EXISTS)) {
        g_free (current);
        return NULL;
    }
    return current;
}

/* Tries the known layouts in order and returns the first that exists, as a new string. If both
   "iTunes_Control" and "iPod_Control" are present, the former is used. The third layout is two
   levels deep, which is why each candidate is a list of components. */
gchar *
itdb_get_control_dir (const gchar *mountpoint)
{
    static const gchar *const itunes_control[] = { "iTunes_Control", NULL };
    static const gchar *const ipod_control[] = { "iPod_Control", NULL };
    static const gchar *const itunes_itunes_control[] = { "iTunes", "iTunes_Control", NULL };
    static const gchar *const *const candidates[] = { itunes_control, ipod_control,
                                                      itunes_itunes_control };

    g_return_val_if_fail (mountpoint, NULL);

    for (gsize i = 0; i < G_N_ELEMENTS (candidates); ++i) {
        gchar *path = itdb_find_path_nocase (mountpoint, candidates[i]);
        if (path)
            return path;
    }
    return NULL;
}

/* Looks up one name directly inside dir, ignoring case if needed. A file containing a directory
   separator gives NULL, so deeper paths need one call per level. An empty file is skipped by the
   lookup and yields dir itself. */
gchar *
itdb_get_path (const gchar *dir, const gchar *file)
{
    g_return_val_if_fail (dir, NULL);
    g_return_val_if_fail (file, NULL);

    const gchar *components[] = { file, NULL };
    return itdb_find_path_nocase (dir, components);
}

/* Resolves dir inside whichever control folder the device has. NULL means that either the control
   folder or dir is absent; the caller owns any other result. */
gchar *
itdb_get_dir (const gchar *mountpoint, const gchar *dir)
{
    g_return_val_if_fail (mountpoint, NULL);
    g_return_val_if_fail (dir, NULL);

    gchar *control = itdb_get_control_dir (mountpoint);
    if (!control)
        return NULL;
    gchar *path = itdb_get_path (control, dir);
    g_free (control);
    return path;
}

gchar *
itdb_get_itunes_dir (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return itdb_get_dir (mountpoint, "iTunes");
}

gchar *
itdb_get_music_dir (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return itdb_get_dir (mountpoint, "Music");
}

gchar *
itdb_get_device_dir (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return itdb_get_dir (mountpoint, "Device");
}

gchar *
itdb_get_artwork_dir (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return itdb_get_dir (mountpoint, "Artwork");
}

/* folder/file where folder is control folder/dir */
static gchar *
get_file_in_dir (const gchar *mountpoint, const gchar *dir, const gchar *file)
{
    gchar *folder = itdb_get_dir (mountpoint, dir);
    if (!folder)
        return NULL;
    gchar *path = itdb_get_path (folder, file);
    g_free (folder);
    return path;
}

/* Finds the compressed database only, with no fallback, so NULL can tell a caller that the device
   has no "iTunesCDB". */
gchar *
itdb_get_itunescdb_path (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return get_file_in_dir (mountpoint, "iTunes", "iTunesCDB");
}

/* Finds the database to read, in either form. "iTunesCDB" must be tried first: a device that uses
   it also has an empty "iTunesDB" beside it, which would otherwise be picked. */
gchar *
itdb_get_itunesdb_path (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);

    gchar *folder = itdb_get_dir (mountpoint, "iTunes");
    if (!folder)
        return NULL;
    gchar *path = itdb_get_path (folder, "iTunesCDB");
    if (!path)
        path = itdb_get_path (folder, "iTunesDB");
    g_free (folder);
    return path;
}

gchar *
itdb_get_itunessd_path (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return get_file_in_dir (mountpoint, "iTunes", "iTunesSD");
}

gchar *
itdb_get_artworkdb_path (const gchar *mountpoint)
{
    g_return_val_if_fail (mountpoint, NULL);
    return get_file_in_dir (mountpoint, "Artwork", "ArtworkDB");
}

/* Returns the device's own string, not a copy: the caller must not free it, unlike the paths built
   above. */
const gchar *
itdb_get_mountpoint (Itdb_iTunesDB *itdb)
{
    g_return_val_if_fail (itdb, NULL);
    g_return_val_if_fail (itdb->device, NULL);
    return itdb->device->mountpoint;
}

/* A null database or device logs a critical warning and gives 0. */
guint
itdb_musicdirs_number (Itdb_iTunesDB *itdb)
{
    g_return_val_if_fail (itdb, 0);
    g_return_val_if_fail (itdb->device, 0);
    return (guint) itdb_device_musicdirs_number (itdb->device);
}

const gchar *
itdb_photodb_get_mountpoint (Itdb_PhotoDB *photodb)
{
    g_return_val_if_fail (photodb, NULL);
    g_return_val_if_fail (photodb->device, NULL);
    return photodb->device->mountpoint;
}

/* db_type tells which member of db->db is valid, so it is checked before the pointer is handed
   out; a photo database gives NULL here. */
Itdb_iTunesDB *
db_get_itunesdb (Itdb_DB *db)
{
    g_return_val_if_fail (db, NULL);
    g_return_val_if_fail (db->db_type == DB_TYPE_ITUNES, NULL);
    return db->db.itdb;
}

Itdb_PhotoDB *
db_get_photodb (Itdb_DB *db)
{
    g_return_val_if_fail (db, NULL);
    g_return_val_if_fail (db->db_type == DB_TYPE_PHOTO, NULL);
    return db->db.photodb;
}

Itdb_Device *
db_get_device (Itdb_DB *db)
{
    g_return_val_if_fail (db, NULL);

    switch (db->db_type) {
    case DB_TYPE_ITUNES:
        /* The accessor can return NULL, so its result is tested before device is read through it. */
        g_return_val_if_fail (db_get_itunesdb (db), NULL);
        return db_get_itunesdb (db)->device;
    case DB_TYPE_PHOTO:
        g_return_val_if_fail (db_get_photodb (db), NULL);
        return db_get_photodb (db)->device;
    }
    /* Reached only when db_type is neither of the two handled values; it logs a critical warning
       and returns NULL. */
    g_return_val_if_reached (NULL);
}

/* Works for both kinds of database by going through db_get_device. The string still belongs to the
   device. */
const gchar *
db_get_mountpoint (Itdb_DB *db)
{
    g_return_val_if_fail (db, NULL);
    Itdb_Device *device = db_get_device (db);
    g_return_val_if_fail (device, NULL);
    return device->mountpoint;
}
