/* Fuzzes the property-list reader: buffer and file entry points, with and
 * without an error location. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <glib.h>
#include <glib-object.h>

#include "itdb_plist.h"
#include "fuzz_util.h"

static void
free_value (GValue *value)
{
    if (value != NULL)
    {
        g_value_unset (value);
        g_free (value);
    }
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    static gchar *path;
    GError *error = NULL;
    FILE *file;

    if (path == NULL)
    {
        fuzz_quiet ();
        path = g_build_filename (fuzz_scratch_dir (), "input.plist", NULL);
    }

    free_value (itdb_plist_parse_from_memory ((const char *) data, size, &error));
    g_clear_error (&error);
    free_value (itdb_plist_parse_from_memory ((const char *) data, size, NULL));
    free_value (itdb_plist_parse_xml ((const char *) data, size, NULL));

    file = fopen (path, "wb");
    if (file != NULL)
    {
        if (size > 0)
            fwrite (data, 1, size, file);
        fclose (file);
        free_value (itdb_plist_parse_from_file (path, &error));
        g_clear_error (&error);
        g_unlink (path);
    }
    return 0;
}
