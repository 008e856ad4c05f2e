/* Putting media files onto a device: the copy itself, the choice of a name
 * in a music folder, the track that records it, and the folder tree and
 * empty database of a freshly prepared device. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "itdb_cp.h"
#include "itdb_itunesdb_write.h"
#include "itdb_shuffle.h"
#include "itdb_device.h"
#include "itdb_paths.h"
#include "itdb_playlist.h"
#include "itdb_safe_write.h"

/* Copies media files onto a mounted device, records them in tracks, and prepares new devices. For
   a track the order is fixed: choose an unused name, copy the file, then finalize, which examines
   the copied file and fills in the track. Preparing a device builds the folder tree first and then
   writes the databases that live in it. Paths returned as plain gchar pointers belong to the
   caller, and failures are reported through GError. */
static void
set_file_error (GError **error, int code, const gchar *format, const gchar *path)
{
    g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (code), format, path, g_strerror (code));
}

gboolean
itdb_cp (const gchar *from_file, const gchar *to_file, GError **error)
{
    ItdbSafeWrite *sw;

    g_return_val_if_fail (from_file, FALSE);
    g_return_val_if_fail (to_file, FALSE);

    /* The copy goes to a temporary name and replaces to_file only when
     * complete. */
    sw = itdb_safe_write_copy (from_file, to_file, error);
    if (!sw)
        return FALSE;
    /* Commit gets no error pointer, so the message is built from errno. Nothing may run between a
       failed commit and that report, as it could change errno. */
    if (itdb_safe_write_commit (sw, NULL))
        return TRUE;
    set_file_error (error, errno, _("Error while writing to '%s' (%s)."), to_file);
    return FALSE;
}

/* Gives null for a null track or one that is in no database, so callers need a single test. */
static const gchar *
track_mountpoint (Itdb_Track *track)
{
    return track && track->itdb ? itdb_get_mountpoint (track->itdb) : NULL;
}

/* Insists on a non-null error, which GLib functions usually do not; itdb_cp_get_dest_filename
   therefore tests its own pointer before calling. */
static void
error_no_music_dir (const gchar *mountpoint, GError **error)
{
    gchar *path;
    g_return_if_fail (mountpoint);
    g_return_if_fail (error);
    path = g_build_filename (mountpoint, "iPod_Control", "Music", NULL);
    g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND,
                 _("Music directory not found: '%s' (or similar)."), path);
    g_free (path);
}

/* Counts upwards from F00 and stops at the first gap: with F00, F01 and F03 present the result is
   2. */
static gint
count_music_folders (const gchar *music)
{
    gint count = 0;
    for (;; ++count)
    {
        gchar name[16];
        gchar *path;
        g_snprintf (name, sizeof name, "F%02d", count);
        path = itdb_get_path (music, name);
        if (!path)
            return count;
        g_free (path);
    }
}

/* The extension of the file name (not of the folders above it), with its
 * dot, in ASCII lower case; "" without one. */
static gchar *
file_extension (const gchar *filename)
{
    gchar *base = g_path_get_basename (filename);
    const gchar *dot = strrchr (base, '.');
    /* dot points into base, so the extension is copied before base is freed. "/a.b/Song.MP3" gives
       ".mp3" and "/a.b/Song" gives "". */
    gchar *ext = g_ascii_strdown (dot ? dot : "", -1);
    g_free (base);
    return ext;
}

/* Returns a path that was unused when it was looked up, without creating the file. It needs a
   mount point, or a track whose database has one. */
gchar *
itdb_cp_get_dest_filename (Itdb_Track *track, const gchar *mountpoint, const gchar *filename,
                           GError **error)
{
    gchar *music, *folder, *ext, *result = NULL;
    gchar name[32];
    gint32 r;
    gint dirs;

    g_return_val_if_fail (mountpoint || track, NULL);
    g_return_val_if_fail (mountpoint || track->itdb, NULL);
    g_return_val_if_fail (filename, NULL);

    if (!mountpoint)
        mountpoint = track_mountpoint (track);
    if (!mountpoint)
    {
        g_set_error_literal (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND, _("Mountpoint not set."));
        return NULL;
    }
    if (track)
    {
        /* A track whose file is already on the device gets that same path back, so a copy to it
           replaces the file and creates no second one. */
        gchar *existing = itdb_filename_on_ipod (track);
        if (existing)
            return existing;
    }
    /* The start is at most 899998, so the search below can climb by more than 100000 before the
       number outgrows six digits. */
    r = g_random_int_range (0, 899999);
    music = itdb_get_music_dir (mountpoint);
    if (!music)
    {
        if (error)
            error_no_music_dir (mountpoint, error);
        else
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "error");
        return NULL;
    }
    /* A track in a database uses the folder count of its device; otherwise the folders present on
       disk are counted. */
    dirs = track && track->itdb ? itdb_device_musicdirs_number (track->itdb->device)
                                : count_music_folders (music);
    if (dirs <= 0)
    {
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND,
                     _("No 'F..' directories found in '%s'."), music);
        g_free (music);
        return NULL;
    }
    /* The upper bound is exclusive: 20 folders give F00 to F19. If the chosen folder is missing
       the call fails and tries no other. */
    g_snprintf (name, sizeof name, "F%02d", g_random_int_range (0, dirs));
    folder = itdb_get_path (music, name);
    if (!folder)
    {
        gchar *missing = g_build_filename (music, name, NULL);
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND, _("Path not found: '%s'."), missing);
        g_free (missing);
        g_free (music);
        return NULL;
    }
    ext = file_extension (filename);
    /* Counts up from the random start until the lookup finds nothing. With r = 42 and ".mp3" it
       tries trelvon000042.mp3, then trelvon000043.mp3. The result stays null until a free name
       turns up, which is what ends the loop. */
    for (gint32 k = 0; !result; ++k)
    {
        gchar *file = g_strdup_printf ("trelvon%06d%s", r + k, ext);
        gchar *present = itdb_get_path (folder, file);
        if (!present)
            result = g_build_filename (folder, file, NULL);
        g_free (present);
        g_free (file);
    }
    g_free (ext);
    g_free (folder);
    g_free (music);
    return result;
}

/* dest lies below mountpoint: its path begins with the mount point (less
 * any final separators, so "/" is the empty prefix) and a separator, names
 * something after it, and no ".." component climbs back out. */
static const gchar *
path_below (const gchar *mountpoint, const gchar *dest)
{
    gsize n = strlen (mountpoint);
    const gchar *rest;
    gchar **parts;
    gboolean climbs = FALSE;

    while (n > 0 && mountpoint[n - 1] == G_DIR_SEPARATOR)
        --n;
    /* The separator test keeps "/mnt/ipod2/x" from passing for "/mnt/ipod", since the character
       after the prefix is '2'. A successful strncmp means dest has at least n characters, so
       dest[n] can be read, and dest[n + 1] is read only after a separator. */
    if (strncmp (dest, mountpoint, n) != 0 || dest[n] != G_DIR_SEPARATOR || dest[n + 1] == '\0')
        return NULL;
    /* The rest keeps its leading separator, which becomes the leading colon of the device path. */
    rest = dest + n;
    parts = g_strsplit (rest, G_DIR_SEPARATOR_S, -1);
    /* Compares whole components, so a name such as "a..b" is accepted while ".." is not. */
    for (gchar **part = parts; *part && !climbs; ++part)
        climbs = strcmp (*part, "..") == 0;
    g_strfreev (parts);
    return climbs ? NULL : rest;
}

/* Expects the file to be in place already. The track is changed only once every check has passed,
   so a failure leaves it as it was. Without a track a new one is made and returned, which is not
   added to any database here. */
Itdb_Track *
itdb_cp_finalize (Itdb_Track *track, const gchar *mountpoint, const gchar *dest_filename,
                  GError **error)
{
    GStatBuf st;
    const gchar *rest;
    gchar *base, *ext, *device_path;
    guint32 marker = 0;

    g_return_val_if_fail (mountpoint || track, NULL);
    g_return_val_if_fail (mountpoint || track->itdb, NULL);
    g_return_val_if_fail (dest_filename, NULL);

    if (!mountpoint)
        mountpoint = track_mountpoint (track);
    if (!mountpoint)
    {
        g_set_error_literal (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND, _("Mountpoint not set."));
        return NULL;
    }
    if (g_stat (dest_filename, &st) != 0)
    {
        set_file_error (error, errno, _("'%s' could not be accessed (%s)."), dest_filename);
        return NULL;
    }
    rest = path_below (mountpoint, dest_filename);
    if (!rest)
    {
        g_set_error (error, ITDB_FILE_ERROR, ITDB_FILE_ERROR_CORRUPT,
                     _("Destination file '%s' does not appear to be on the iPod mounted at '%s'."),
                     dest_filename, mountpoint);
        return NULL;
    }
    if (!track)
        track = itdb_track_new ();
    track->transferred = TRUE;
    track->size = (gint32) st.st_size;

    base = g_path_get_basename (dest_filename);
    ext = strrchr (base, '.');
    /* Without a dot this points at the terminating NUL, so the marker becomes four spaces. */
    ext = ext ? ext + 1 : base + strlen (base);
    /* Packs four upper-case characters, first one most significant, padding with spaces and
       cutting longer extensions: "mp3" gives 'M', 'P', '3', ' ', which is 0x4d503320. ext points
       into base, so base is freed only after the loop. */
    for (int i = 0; i < 4; ++i)
    {
        guchar c = (guchar) (*ext ? g_ascii_toupper (*ext++) : ' ');
        marker = marker << 8 | c;
    }
    track->filetype_marker = marker;
    g_free (base);

    device_path = g_strdup (rest);
    /* Device paths use colons: "/iPod_Control/Music/F00/a.mp3" becomes
       ":iPod_Control:Music:F00:a.mp3". */
    g_strdelimit (device_path, "/", ':');
    itdb_track_replace_text (track, &track->device_path, device_path);
    return track;
}

gboolean
itdb_cp_track_to_ipod (Itdb_Track *track, const gchar *filename, GError **error)
{
    gchar *dest;
    gboolean ok = FALSE;

    g_return_val_if_fail (track, FALSE);
    g_return_val_if_fail (track->itdb, FALSE);
    /* Checked here because the steps below pass a null mount point and rely on the track to supply
       it. */
    g_return_val_if_fail (itdb_get_mountpoint (track->itdb), FALSE);
    g_return_val_if_fail (filename, FALSE);

    /* A track already marked as transferred counts as success and nothing is copied; finalizing is
       what sets the mark. */
    if (track->transferred)
        return TRUE;
    dest = itdb_cp_get_dest_filename (track, NULL, filename, error);
    if (!dest)
        return FALSE;
    /* Finalizing reads the size from the copied file, so it has to come after the copy. Whichever
       step fails has set the error. */
    if (itdb_cp (filename, dest, error))
        ok = itdb_cp_finalize (track, NULL, dest, error) != NULL;
    g_free (dest);
    return ok;
}

gchar *
itdb_filename_on_ipod (Itdb_Track *track)
{
    const gchar *mp;
    gchar **parts;
    gchar *found;

    g_return_val_if_fail (track, NULL);
    /* A track that has not been copied yet has no device path; that is an ordinary null result,
       without a warning. */
    if (!track->device_path || !*track->device_path)
        return NULL;
    mp = track_mountpoint (track);
    if (!mp)
        return NULL;
    /* Each part is resolved in turn (exactly, then without regard to case);
     * ".", ".." and parts holding "/" are refused, and no symbolic link is
     * followed, so the result stays under the mount point. */
    parts = g_strsplit (track->device_path, ":", 10);
    /* ":A:b" is split into an empty part, "A" and "b". The split stops at ten parts, so further
       colons stay inside the tenth. */
    found = itdb_find_path_nocase (mp, (const gchar *const *) parts);
    g_strfreev (parts);
    return found;
}

/* ---- preparing a device -------------------------------------------------- */

static gboolean
make_dir (const gchar *path, GError **error)
{
    /* An existing directory counts as success, so preparation can be repeated on a device that is
       partly set up. */
    if (g_file_test (path, G_FILE_TEST_IS_DIR))
        return TRUE;
    /* Creates missing parents as well, which the two-level "iTunes/iTunes_Control" path depends
       on. The umask still narrows the mode. */
    if (g_mkdir_with_parents (path, 0777) == 0)
        return TRUE;
    g_set_error (error, ITDB_FILE_ERROR, -1, _("Problem creating iPod directory or file: '%s'."), path);
    return FALSE;
}

static gboolean
make_child (const gchar *parent, const gchar *name, GError **error)
{
    /* Asks itdb_get_path first, so an entry that the lookup resolves is reused instead of a second
       one being made beside it. */
    gchar *existing = itdb_get_path (parent, name);
    gchar *path;
    gboolean ok;
    if (existing)
    {
        g_free (existing);
        return TRUE;
    }
    path = g_build_filename (parent, name, NULL);
    ok = make_dir (path, error);
    g_free (path);
    return ok;
}

/* Existing folders are kept and missing ones added. A failure stops at that point and leaves the
   folders made so far in place. */
gboolean
itdb_create_directories (Itdb_Device *device, GError **error)
{
    const Itdb_IpodInfo *info;
    const gchar *mp;
    gchar *control, *music = NULL;
    gboolean unknown, ok = FALSE;
    gint dirs;

    g_return_val_if_fail (device, FALSE);
    mp = device->mountpoint;
    g_return_val_if_fail (mp, FALSE);
    info = itdb_device_get_ipod_info (device);
    /* An unknown model gets the artwork and photo folders too, since it cannot be ruled out that
       it uses them. */
    unknown = info->ipod_model == ITDB_IPOD_MODEL_UNKNOWN;

    /* A control directory that is already there wins over the model; the choice of name below
       applies only when none is found. */
    control = itdb_get_control_dir (mp);
    if (!control)
    {
        gchar *path;
        if (itdb_device_is_shuffle (device))
            path = g_build_filename (mp, "iPod_Control", NULL);
        else if (itdb_device_is_iphone_family (device))
            path = g_build_filename (mp, "iTunes_Control", NULL);
        else if (info->ipod_model == ITDB_IPOD_MODEL_MOBILE_1)
            path = g_build_filename (mp, "iTunes", "iTunes_Control", NULL);
        else
            path = g_build_filename (mp, "iPod_Control", NULL);
        ok = make_dir (path, error);
        g_free (path);
        if (!ok)
            return FALSE;
        /* Looked up again instead of reusing the path just made, so that the rest works in the
           directory that later lookups will find. */
        control = itdb_get_control_dir (mp);
        if (!control)
        {
            g_set_error (error, ITDB_FILE_ERROR, -1, _("Problem creating iPod directory or file: '%s'."), mp);
            return FALSE;
        }
    }
    /* ok may still be TRUE from creating the control directory; without this reset the jumps to
       out would report success. */
    ok = FALSE;
    if (!make_child (control, "Music", error) || !make_child (control, "iTunes", error))
        goto out;
    if ((itdb_device_supports_artwork (device) || unknown) && !make_child (control, "Artwork", error))
        goto out;
    if (itdb_device_supports_photo (device) || unknown)
    {
        gchar *photos = itdb_get_path (mp, "Photos");
        gboolean made;
        if (!photos)
        {
            photos = g_build_filename (mp, "Photos", NULL);
            if (!make_dir (photos, error))
            {
                g_free (photos);
                goto out;
            }
        }
        /* The result is held in made so that photos can be freed before the jump. */
        made = make_child (photos, "Thumbs", error);
        g_free (photos);
        if (!made)
            goto out;
    }
    dirs = (gint) info->musicdirs;
    /* A count of 0 means the model data gives none, so it follows from capacity: 50 folders from
       20 GiB up, else 20. The shift turns bytes into whole GiB, rounding down: 30000000000 bytes
       give 27 and so 50 folders, 20000000000 give 18 and so 20. If the capacity cannot be read, 20
       stands. */
    if (info->musicdirs == 0)
    {
        guint64 capacity = 0;
        dirs = 20;
        if (itdb_device_get_storage_info (device, &capacity, NULL) && (capacity >> 30) >= 20)
            dirs = 50;
    }
    music = itdb_get_path (control, "Music");
    for (gint i = 0; music && i < dirs; ++i)
    {
        gchar name[16];
        /* Must match the pattern used by count_music_folders and itdb_cp_get_dest_filename, or
           copying would not find these folders. */
        g_snprintf (name, sizeof name, "F%02d", i);
        if (!make_child (music, name, error))
            goto out;
    }
    if (!itdb_device_is_iphone_family (device) && !itdb_device_is_shuffle (device))
    {
        if (!make_child (mp, "Calendars", error) || !make_child (mp, "Contacts", error)
            || !make_child (mp, "Notes", error))
            goto out;
    }
    if (!make_child (control, "Device", error))
        goto out;
    {
        gchar *model = device->sysinfo ? itdb_device_get_sysinfo (device, "ModelNumStr") : NULL;
        /* The model number is written back only when one is known. No error pointer is passed and
           the result is ignored, so a failure here does not fail the preparation. */
        if (model && *model)
            itdb_device_write_sysinfo (device, NULL);
        g_free (model);
    }
    ok = TRUE;

out:
    /* music is still null after the earlier jumps, which g_free accepts. */
    g_free (music);
    g_free (control);
    return ok;
}

gboolean
itdb_init_ipod (const gchar *mountpoint, const gchar *model_number, const gchar *ipod_name,
                GError **error)
{
    Itdb_iTunesDB *itdb;
    Itdb_Playlist *mpl;
    gchar *existing;

    g_return_val_if_fail (mountpoint, FALSE);

    itdb = itdb_new ();
    /* Has to precede itdb_create_directories, which refuses a device without a mount point. */
    itdb_set_mountpoint (itdb, mountpoint);
    /* Set before the folders are made, because the model decides which of them are created and the
       number is written to the device at the end of that step. */
    if (model_number)
        itdb_device_set_sysinfo (itdb->device, "ModelNumStr", model_number);
    if (!itdb_create_directories (itdb->device, error))
    {
        itdb_free (itdb);
        return FALSE;
    }
    mpl = itdb_playlist_new (ipod_name ? ipod_name : _("iPod"), FALSE);
    /* Marked as the master playlist before it joins the database. From then on it is released
       through itdb_free, not separately. */
    itdb_playlist_set_mpl (mpl);
    itdb_playlist_add (itdb, mpl, -1);

    existing = itdb_get_itunesdb_path (mountpoint);
    /* A database already on the device is not overwritten. When this branch is taken existing is
       null, so there is nothing more to free. */
    if (!existing && !itdb_write (itdb, error))
    {
        itdb_free (itdb);
        return FALSE;
    }
    g_free (existing);

    /* Shuffles need the iTunesSD file as well. Without a model number the device might be one, so
       the file is then written too. */
    if (!model_number || itdb_device_is_shuffle (itdb->device))
    {
        gchar *itunes = itdb_get_itunes_dir (mountpoint);
        gchar *sd = itunes ? itdb_get_path (itunes, "iTunesSD") : NULL;
        /* A missing iTunes directory leaves sd null as well, so that case also leads to a write
           attempt, which reports its own error. */
        gboolean need = !sd;
        g_free (sd);
        g_free (itunes);
        if (need && !itdb_shuffle_write (itdb, error))
        {
            itdb_free (itdb);
            return FALSE;
        }
    }
    itdb_free (itdb);
    return TRUE;
}
