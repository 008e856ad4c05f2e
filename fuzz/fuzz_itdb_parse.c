/* Fuzz target: the whole parse of a music database file (iTunesDB). */
#include <glib.h>
#include <glib/gstdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "itdb_itunesdb.h"
#include "fuzz_util.h"

static gchar *input_dir;
static gchar *input_path;

static void
remove_input (void)
{
    g_unlink (input_path);
    g_rmdir (input_dir);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    GError *error = NULL;
    Itdb_iTunesDB *itdb;

    if (!input_path)
    {
        /* A folder of its own: the open looks for play-count files beside
         * the database. */
        input_dir = g_dir_make_tmp ("fuzz-itdb-XXXXXX", NULL);
        if (!input_dir)
            abort ();
        input_path = g_build_filename (input_dir, "iTunesDB", NULL);
        atexit (remove_input);
        fuzz_quiet ();
    }
    if (!g_file_set_contents (input_path, (const gchar *) data, (gssize) size, NULL))
        abort ();
    itdb = itdb_parse_file (input_path, &error);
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
