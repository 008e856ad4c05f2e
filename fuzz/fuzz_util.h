/* Shared by the fuzz targets: the library's warnings and diagnostic lines
 * are expected on bad input and would only slow the run down; the files a
 * target hands to the code under test live in one scratch folder, written
 * plainly (no sync: they go with the run) and only when they change. */
#ifndef FUZZ_UTIL_H
#define FUZZ_UTIL_H

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

static inline void
fuzz_quiet_log (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
    (void) domain;
    (void) level;
    (void) message;
    (void) data;
}

static inline void
fuzz_quiet_print (const gchar *text)
{
    (void) text;
}

/* Drops every GLib log message and g_print line from here on. */
static inline void
fuzz_quiet (void)
{
    g_log_set_default_handler (fuzz_quiet_log, NULL);
    g_set_print_handler (fuzz_quiet_print);
}

/* Removes path and everything below it; a link is removed, not followed. */
static inline void
fuzz_remove_tree (const gchar *path)
{
    GDir *dir = g_dir_open (path, 0, NULL);
    if (dir)
    {
        const gchar *name;
        while ((name = g_dir_read_name (dir)))
        {
            gchar *child = g_build_filename (path, name, NULL);
            if (g_file_test (child, G_FILE_TEST_IS_DIR) && !g_file_test (child, G_FILE_TEST_IS_SYMLINK))
                fuzz_remove_tree (child);
            else
                g_unlink (child);
            g_free (child);
        }
        g_dir_close (dir);
    }
    g_rmdir (path);
}

static inline gchar **
fuzz_scratch_slot (void)
{
    static gchar *path;
    return &path;
}

static inline void
fuzz_scratch_remove (void)
{
    gchar **path = fuzz_scratch_slot ();
    if (*path)
        fuzz_remove_tree (*path);
    g_free (*path);
    *path = NULL;
}

/* A private folder under the temporary folder (TMPDIR when set), made on
 * the first call and removed with all it holds when the fuzzer exits. A
 * crash or a time-out ends the process without exit handlers: run-fuzzer
 * points TMPDIR at a folder of its own that goes with the run. */
static inline const gchar *
fuzz_scratch_dir (void)
{
    gchar **path = fuzz_scratch_slot ();
    if (!*path)
    {
        *path = g_dir_make_tmp ("harbex-fuzz-XXXXXX", NULL);
        if (!*path)
            abort ();
        atexit (fuzz_scratch_remove);
    }
    return *path;
}

/* Replaces the contents of path with data. Overwritten in place and cut to
 * length rather than truncated first: ext4 flushes a file emptied by
 * truncation when it is closed, which would cost a disk write a run. */
static inline gboolean
fuzz_write_file (const gchar *path, const void *data, gsize size)
{
    int fd = open (path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return FALSE;
    gsize done = 0;
    while (done < size)
    {
        ssize_t n = pwrite (fd, (const char *) data + done, size - done, (off_t) done);
        if (n <= 0)
            break;
        done += (gsize) n;
    }
    gboolean ok = done == size && ftruncate (fd, (off_t) size) == 0;
    return close (fd) == 0 && ok;
}

/* A file the target hands to the code under test, with what it holds now,
 * so that a run rewrites it only when the input changes it. Code under test
 * that may write or delete the file itself calls for fuzz_file_forget. */
typedef struct
{
    gchar *path;
    gboolean known;    /* present, holding data */
    gboolean absent;   /* known to be gone */
    guint8 *data;
    gsize size;
} FuzzFile;

/* path relative to the scratch folder; its folders are made now. */
static inline void
fuzz_file_init (FuzzFile *file, const gchar *relative)
{
    memset (file, 0, sizeof *file);
    file->path = g_build_filename (fuzz_scratch_dir (), relative, NULL);
    gchar *dir = g_path_get_dirname (file->path);
    if (g_mkdir_with_parents (dir, 0700) != 0)
        abort ();
    g_free (dir);
}

/* Gives the file these contents, writing only when they differ. */
static inline void
fuzz_file_set (FuzzFile *file, const void *data, gsize size)
{
    if (file->known && file->size == size && (size == 0 || memcmp (file->data, data, size) == 0))
        return;
    if (!fuzz_write_file (file->path, data, size))
        abort ();
    g_free (file->data);
    file->data = (guint8 *) g_memdup2 (data, size);
    file->size = size;
    file->known = TRUE;
    file->absent = FALSE;
}

/* Removes the file unless it is known to be gone. */
static inline void
fuzz_file_remove (FuzzFile *file)
{
    if (file->absent)
        return;
    g_unlink (file->path);
    g_free (file->data);
    file->data = NULL;
    file->known = FALSE;
    file->absent = TRUE;
}

/* The code under test may have changed or removed the file. */
static inline void
fuzz_file_forget (FuzzFile *file)
{
    file->known = FALSE;
    file->absent = FALSE;
}

#endif /* FUZZ_UTIL_H */
