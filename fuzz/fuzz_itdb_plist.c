/* Fuzzes the property-list reader (binary and XML lists). Built as
 * fuzz_itdb_plist: the buffer entry point; built with FUZZ_PLIST_FROM_FILE
 * as fuzz_itdb_plist_file: the file entry point. */
#include <stddef.h>
#include <stdint.h>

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
    static gboolean initialised;
    GError *error = NULL;

    if (!initialised)
    {
        fuzz_quiet ();
        initialised = TRUE;
    }
#ifdef FUZZ_PLIST_FROM_FILE
    static FuzzFile input;
    if (!input.path)
        fuzz_file_init (&input, "input.plist");
    fuzz_file_set (&input, data, size);
    free_value (itdb_plist_parse_from_file (input.path, &error));
#else
    free_value (itdb_plist_parse_from_memory ((const char *) data, size, &error));
#endif
    g_clear_error (&error);
    return 0;
}
