/* Temporary-then-rename writes. The temporary name is short and does not
 * grow with the target's name, so a target name of 255 bytes still has room
 * for it beside it. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "itdb_errors.h"
#include "itdb_safe_write.h"

/* Prefix of every temporary name, so a leftover is easy to recognise. */
#define SAFE_TEMP_PREFIX ".itdb-part-"

/* The copy goes through a buffer of this size. */
#define COPY_BUFFER_SIZE 4194304

struct _ItdbSafeWrite
{
    gchar *target;
    gchar *temp;
    int fd;                     /* -1 once finished */
};

static void
set_error (GError **error, int code, const gchar *format, const gchar *path)
{
    g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (code), format, path, g_strerror (code));
    errno = code;
}

/* Sixteen hex digits nobody can guess in advance. */
static void
random_name_part (gchar out[17])
{
    guint64 value = 0;
    if (getrandom (&value, sizeof value, 0) != (ssize_t) sizeof value)
        value = ((guint64) g_random_int () << 32) ^ g_random_int ();
    g_snprintf (out, 17, "%016" G_GINT64_MODIFIER "x", value);
}

/* A new file's usual bits: 0666 less the umask, read from the process
 * status (umask () would change it meanwhile, under other threads). Read
 * at each write, so a umask set later holds. */
static mode_t
new_file_mode (void)
{
    unsigned int mask = 022;
    FILE *status = fopen ("/proc/self/status", "re");
    if (status)
    {
        char line[128];
        while (fgets (line, sizeof line, status))
            if (sscanf (line, "Umask: %o", &mask) == 1)
                break;
        fclose (status);
    }
    return (mode_t) (0666 & ~mask);
}

/* The bits the finished file gets: those of the regular file it replaces
 * (a link is replaced, not followed), else a new file's. */
static mode_t
final_mode (const gchar *target)
{
    GStatBuf st;
    if (g_lstat (target, &st) == 0 && S_ISREG (st.st_mode))
        return st.st_mode & 07777;
    return new_file_mode ();
}

/* The pid of a temporary name of ours (prefix, pid, '-', sixteen hex
 * digits); 0 for any other name. */
static pid_t
temporary_owner (const gchar *name)
{
    const gchar *p;
    gint64 pid = 0;
    int digits = 0, hex = 0;

    if (!g_str_has_prefix (name, SAFE_TEMP_PREFIX))
        return 0;
    for (p = name + strlen (SAFE_TEMP_PREFIX); *p >= '0' && *p <= '9' && digits < 10; p++, digits++)
        pid = pid * 10 + (*p - '0');
    if (digits == 0 || *p != '-' || pid <= 0)
        return 0;
    for (p++; g_ascii_isdigit (*p) || (*p >= 'a' && *p <= 'f'); p++)
        hex++;
    return hex == 16 && *p == '\0' ? (pid_t) pid : 0;
}

/* Removes the temporaries that writers killed before their rename left in
 * dir: only those of a process that no longer runs, never a live one's. */
static void
remove_dead_temporaries (const gchar *dir)
{
    int fd = open (dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing;
    struct dirent *entry;

    if (fd < 0)
        return;
    listing = fdopendir (fd);
    if (!listing)
    {
        close (fd);
        return;
    }
    while ((entry = readdir (listing)))
    {
        pid_t owner = temporary_owner (entry->d_name);
        struct stat st;

        if (owner == 0 || owner == getpid () || kill (owner, 0) == 0 || errno != ESRCH)
            continue;
        if (fstatat (fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (st.st_mode))
            unlinkat (fd, entry->d_name, 0);
    }
    closedir (listing);
}

/* Flushes the entries of the folder of path; FALSE with errno set. A folder
 * that takes no flush of its own (EINVAL) has them written with its files. */
static gboolean
flush_folder_of (const gchar *path)
{
    gchar *dir = g_path_get_dirname (path);
    int fd = open (dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int result, saved;

    g_free (dir);
    if (fd < 0)
        return FALSE;
    while ((result = fsync (fd)) != 0 && errno == EINTR)
        ;
    saved = errno;
    close (fd);
    if (result != 0 && saved == EINVAL)
        return TRUE;
    errno = saved;
    return result == 0;
}

ItdbSafeWrite *
itdb_safe_write_begin (const gchar *path, GError **error)
{
    gchar *dir;
    ItdbSafeWrite *sw;
    int saved = EEXIST;

    g_return_val_if_fail (path, NULL);
    dir = g_path_get_dirname (path);
    remove_dead_temporaries (dir);
    sw = g_new0 (ItdbSafeWrite, 1);
    sw->fd = -1;
    for (int attempt = 0; attempt < 100 && saved == EEXIST; ++attempt)
    {
        gchar part[17];
        random_name_part (part);
        g_free (sw->temp);
        sw->temp = g_strdup_printf ("%s%c" SAFE_TEMP_PREFIX "%d-%s", dir, G_DIR_SEPARATOR, (int) getpid (), part);
        sw->fd = g_open (sw->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        saved = sw->fd < 0 ? errno : 0;
    }
    g_free (dir);
    if (sw->fd < 0)
    {
        g_free (sw->temp);
        g_free (sw);
        set_error (error, saved, _("Failed to create file '%s': %s"), path);
        return NULL;
    }
    sw->target = g_strdup (path);
    return sw;
}

int
itdb_safe_write_fd (const ItdbSafeWrite *sw)
{
    g_return_val_if_fail (sw, -1);
    return sw->fd;
}

/* Writes every byte, again after EINTR; FALSE with errno set (ENOSPC for a
 * write that takes nothing). */
static gboolean
write_all (int fd, const gchar *data, gsize len)
{
    while (len > 0)
    {
        ssize_t n = write (fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = ENOSPC;
            return FALSE;
        }
        data += n;
        len -= (gsize) n;
    }
    return TRUE;
}

gboolean
itdb_safe_write_data (ItdbSafeWrite *sw, const void *data, gsize len, GError **error)
{
    g_return_val_if_fail (sw, FALSE);
    g_return_val_if_fail (sw->fd >= 0, FALSE);
    g_return_val_if_fail (data || len == 0, FALSE);
    if (write_all (sw->fd, data, len))
        return TRUE;
    set_error (error, errno, _("Failed to write file '%s': %s"), sw->target);
    return FALSE;
}

gboolean
itdb_safe_write_finish (ItdbSafeWrite *sw, GError **error)
{
    int fd, saved;

    g_return_val_if_fail (sw, FALSE);
    if (sw->fd < 0)
        return sw->temp != NULL;
    fd = sw->fd;
    sw->fd = -1;
    /* A file system without permission bits refuses, which changes nothing. */
    (void) fchmod (fd, final_mode (sw->target));
    if (fsync (fd) == 0)
    {
        if (close (fd) == 0)
            return TRUE;
        saved = errno;
    }
    else
    {
        saved = errno;
        close (fd);
    }
    g_unlink (sw->temp);
    g_clear_pointer (&sw->temp, g_free);
    set_error (error, saved, _("Failed to write file '%s': %s"), sw->target);
    return FALSE;
}

gboolean
itdb_safe_write_commit (ItdbSafeWrite *sw, GError **error)
{
    gboolean ok;

    g_return_val_if_fail (sw, FALSE);
    ok = itdb_safe_write_finish (sw, error);
    if (ok && g_rename (sw->temp, sw->target) != 0)
    {
        int saved = errno;
        g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (saved),
                     _("Failed to rename file '%s' to '%s': %s"), sw->temp, sw->target, g_strerror (saved));
        errno = saved;
        ok = FALSE;
    }
    else if (ok)
    {
        g_clear_pointer (&sw->temp, g_free);
        /* The name counts only once the folder's entries are on the disk. */
        if (!flush_folder_of (sw->target))
        {
            set_error (error, errno, _("Failed to write file '%s': %s"), sw->target);
            ok = FALSE;
        }
    }
    /* What is left to remove is a temporary that did not get its name. */
    itdb_safe_write_abort (sw);
    return ok;
}

void
itdb_safe_write_abort (ItdbSafeWrite *sw)
{
    int saved = errno;

    if (!sw)
        return;
    if (sw->fd >= 0)
        close (sw->fd);
    if (sw->temp)
        g_unlink (sw->temp);
    g_free (sw->temp);
    g_free (sw->target);
    g_free (sw);
    errno = saved;
}

gboolean
itdb_safe_write_file (const gchar *path, const void *data, gsize len, GError **error)
{
    ItdbSafeWrite *sw;

    g_return_val_if_fail (path, FALSE);
    sw = itdb_safe_write_begin (path, error);
    if (!sw)
        return FALSE;
    if (!itdb_safe_write_data (sw, data, len, error))
    {
        itdb_safe_write_abort (sw);
        return FALSE;
    }
    return itdb_safe_write_commit (sw, error);
}

gboolean
itdb_copy_fd (int from, const gchar *from_name, int to, const gchar *to_name, GError **error)
{
    gchar *buffer;
    gboolean ok = FALSE;

    g_return_val_if_fail (from >= 0 && to >= 0, FALSE);
    buffer = g_malloc (COPY_BUFFER_SIZE);
    for (;;)
    {
        ssize_t n = read (from, buffer, COPY_BUFFER_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            set_error (error, errno, _("Error while reading from '%s' (%s)."), from_name);
            break;
        }
        if (n == 0)
        {
            ok = TRUE;
            break;
        }
        if (!write_all (to, buffer, (gsize) n))
        {
            set_error (error, errno, _("Error while writing to '%s' (%s)."), to_name);
            break;
        }
    }
    g_free (buffer);
    return ok;
}

ItdbSafeWrite *
itdb_safe_write_copy (const gchar *from_file, const gchar *to_file, GError **error)
{
    ItdbSafeWrite *sw;
    int from;

    g_return_val_if_fail (from_file, NULL);
    g_return_val_if_fail (to_file, NULL);
    from = g_open (from_file, O_RDONLY | O_CLOEXEC, 0);
    if (from < 0)
    {
        set_error (error, errno, _("Error opening '%s' for reading (%s)."), from_file);
        return NULL;
    }
    sw = itdb_safe_write_begin (to_file, NULL);
    if (!sw)
    {
        int saved = errno;
        close (from);
        set_error (error, saved, _("Error opening '%s' for writing (%s)."), to_file);
        return NULL;
    }
    if (!itdb_copy_fd (from, from_file, sw->fd, to_file, error))
    {
        int saved = errno;
        close (from);
        itdb_safe_write_abort (sw);
        errno = saved;
        return NULL;
    }
    if (close (from) != 0)
    {
        set_error (error, errno, _("Error when closing '%s' (%s)."), from_file);
        itdb_safe_write_abort (sw);
        return NULL;
    }
    if (!itdb_safe_write_finish (sw, NULL))
    {
        set_error (error, errno, _("Error when closing '%s' (%s)."), to_file);
        itdb_safe_write_abort (sw);
        return NULL;
    }
    return sw;
}
