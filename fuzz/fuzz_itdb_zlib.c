/* Fuzzes the compressed database file. Built as fuzz_itdb_zlib: the inflate
 * in memory; a file that begins as a database header is inflated as a whole
 * and what it accepts deflated and inflated back (the sections must come
 * back unchanged), anything else is read as a bare stream into a small
 * buffer. Built with FUZZ_CDB_OPEN as fuzz_itdb_cdb: the input is opened as
 * the "iTunesCDB" of a device folder, so that what it inflates to goes
 * through the database reader; the input begins with the device's
 * description (see device_fuzz_util.h). */
#ifdef FUZZ_CDB_OPEN
#define ITDB_COMPILATION 1
#endif

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "itdb_itunesdb.h"
#include "itdb_zlib.h"
#include "fuzz_util.h"
#ifdef FUZZ_CDB_OPEN
#include "device_fuzz_util.h"
#include "itdb_device.h"
#include "itdb_private.h"
#endif

#ifdef FUZZ_CDB_OPEN

/* As itdb_parse opens a device's compressed database. */
int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    static FuzzFile cdb;
    GError *error = NULL;

    if (!cdb.path)
    {
        fuzz_device_root ();
        fuzz_file_init (&cdb, "iPod_Control/iTunes/iTunesCDB");
    }
    guint8 flags;
    Itdb_Device *device = fuzz_device_from_input (data, size, &flags, &data, &size);
    fuzz_file_set (&cdb, data, size);
    Itdb_iTunesDB *itdb = itdb_new ();
    Itdb_Device *own = itdb->device;
    itdb->device = device;
    itdb->filename = g_strdup (cdb.path);
    itdb_parse_internal (itdb, TRUE, &error, NULL);
    itdb->device = own;
    itdb_free (itdb);
    g_clear_error (&error);
    return 0;
}

#else

static void
round_trip (const uint8_t *data, size_t size)
{
    gchar *contents = g_malloc (size + 1);
    gsize length = size;
    GError *error = NULL;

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
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    static gboolean initialised = FALSE;

    if (!initialised)
    {
        fuzz_quiet ();
        initialised = TRUE;
    }
    if (size > 0 && data[0] == 'm')
    {
        round_trip (data, size);
    }
    else
    {
        gchar out[512];
        gsize produced = sizeof (out);
        zlib_inflate (out, (const gchar *) data, size, &produced);
    }
    return 0;
}

#endif
