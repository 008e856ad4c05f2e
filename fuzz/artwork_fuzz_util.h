/* Shared by the artwork, photo and pixel fuzz targets: a scratch device
 * folder that lives for the whole run. */
#ifndef ARTWORK_FUZZ_UTIL_H
#define ARTWORK_FUZZ_UTIL_H

#include <stdlib.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "fuzz_util.h"

static gchar *fuzz_root;

static void
fuzz_cleanup (void)
{
    if (fuzz_root)
        fuzz_remove_tree (fuzz_root);
    g_free (fuzz_root);
    fuzz_root = NULL;
}

/* Writes root/relative, creating its folders. */
static void
fuzz_write (const gchar *relative, const void *data, gsize len)
{
    gchar *path = g_build_filename (fuzz_root, relative, NULL);
    gchar *dir = g_path_get_dirname (path);
    g_mkdir_with_parents (dir, 0777);
    g_file_set_contents (path, (const gchar *) data, (gssize) len, NULL);
    g_free (dir);
    g_free (path);
}

/* Makes the scratch device with a SysInfo naming model. */
static void
fuzz_setup (const gchar *model)
{
    fuzz_quiet ();
    fuzz_root = g_dir_make_tmp ("hbx-fuzz-XXXXXX", NULL);
    if (!fuzz_root)
        abort ();
    atexit (fuzz_cleanup);
    gchar *sysinfo = g_strdup_printf ("ModelNumStr: %s\n", model);
    fuzz_write ("iPod_Control/Device/SysInfo", sysinfo, strlen (sysinfo));
    g_free (sysinfo);
}

#endif /* ARTWORK_FUZZ_UTIL_H */
