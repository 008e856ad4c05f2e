/* Shared by the fuzz targets: the library's warnings and diagnostic lines
 * are expected on bad input and would only slow the run down; the files a
 * target hands to the code under test live in one scratch folder. */
#ifndef FUZZ_UTIL_H
#define FUZZ_UTIL_H

#include <stdlib.h>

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

#endif /* FUZZ_UTIL_H */
