/* Fuzz target: the whole parse of a music database file (iTunesDB). */
#include <glib.h>
#include <glib/gstdio.h>
#include <stdint.h>
#include <stdlib.h>

#include "itdb_itunesdb.h"
#include "fuzz_util.h"

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    /* In the scratch folder alone: the open looks for play-count files
     * beside the database. */
    static FuzzFile input;
    GError *error = NULL;
    Itdb_iTunesDB *itdb;

    if (!input.path)
    {
        fuzz_quiet ();
        fuzz_file_init (&input, "iTunesDB");
    }
    fuzz_file_set (&input, data, size);
    itdb = itdb_parse_file (input.path, &error);
    /* Every input ends in a database or an error. */
    if (!itdb && !error)
        abort ();
    /* The smart rules read from the file, evaluated against its tracks. */
    if (itdb)
        itdb_spl_update_all (itdb);
    itdb_free (itdb);
    g_clear_error (&error);
    return 0;
}
