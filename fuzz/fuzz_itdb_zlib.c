/* Fuzzes the inflate of a compressed database file, and deflates and
 * inflates back what it accepts: the sections must come back unchanged.
 * The input is also opened as the "iTunesCDB" of a device folder, so that
 * what it inflates to goes through the database reader. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "itdb_itunesdb.h"
#include "itdb_zlib.h"
#include "fuzz_util.h"

static gchar *mount, *cdb;

static void
remove_mount (void)
{
    gchar *itunes = g_path_get_dirname (cdb);
    gchar *control = g_path_get_dirname (itunes);
    g_unlink (cdb);
    g_rmdir (itunes);
    g_rmdir (control);
    g_rmdir (mount);
    g_free (control);
    g_free (itunes);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    static gboolean initialised = FALSE;
    gchar *contents;
    gsize length = size;
    GError *error = NULL;

    if (!initialised)
    {
        gchar *itunes;
        fuzz_quiet ();
        mount = g_dir_make_tmp ("fuzz-cdb-XXXXXX", NULL);
        itunes = g_build_filename (mount, "iPod_Control", "iTunes", NULL);
        g_mkdir_with_parents (itunes, 0700);
        cdb = g_build_filename (itunes, "iTunesCDB", NULL);
        g_free (itunes);
        if (mount != NULL)
            atexit (remove_mount);
        initialised = TRUE;
    }

    if (mount != NULL && g_file_set_contents (cdb, (const gchar *) data, (gssize) size, NULL))
    {
        Itdb_iTunesDB *itdb = itdb_parse (mount, &error, NULL, NULL, NULL, NULL, NULL);
        itdb_free (itdb);
        g_clear_error (&error);
    }

    contents = g_malloc (size + 1);
    memcpy (contents, data, size);
    contents[size] = 0;
    if (itdb_zlib_inflate_contents (&contents, &length, "fuzz", &error))
    {
        gsize header = (gsize) data[4] | ((gsize) data[5] << 8) | ((gsize) data[6] << 16) | ((gsize) data[7] << 24);
        gchar *sections = g_memdup2 (contents + header, length - header + 1);
        gsize sections_length = length - header;

        /* The writer's counterpart needs the total length of what it packs. */
        contents[8] = (gchar) (length & 0xff);
        contents[9] = (gchar) ((length >> 8) & 0xff);
        contents[10] = (gchar) ((length >> 16) & 0xff);
        contents[11] = (gchar) ((length >> 24) & 0xff);
        if (length <= G_MAXUINT32 && itdb_zlib_compress_contents (&contents, &length, &error))
        {
            if (!itdb_zlib_inflate_contents (&contents, &length, "fuzz", &error))
                abort ();
            if (length - header != sections_length || memcmp (contents + header, sections, sections_length) != 0)
                abort ();
        }
        g_clear_error (&error);
        g_free (sections);
    }
    g_clear_error (&error);
    g_free (contents);

    /* The stream reader alone, with a small output buffer. */
    {
        gchar out[512];
        gsize produced = sizeof (out);
        zlib_inflate (out, (const gchar *) data, size, &produced);
        produced = 0;
        zlib_inflate (NULL, (const gchar *) data, size, &produced);
    }
    return 0;
}
