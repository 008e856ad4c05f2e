/* Fuzz target: whatever the reader makes of a file is written back, and the
 * reader must accept what the writer wrote, with the same number of tracks
 * and playlists. */
#include <glib.h>
#include <glib/gstdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "itdb_itunesdb.h"
#include "fuzz_util.h"

static gchar *work_dir;
static gchar *input_path;
static gchar *output_path;

static void
remove_files (void)
{
    g_unlink (input_path);
    g_unlink (output_path);
    g_rmdir (work_dir);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    GError *error = NULL;
    Itdb_iTunesDB *itdb, *back;
    guint tracks, playlists;

    if (!input_path)
    {
        work_dir = g_dir_make_tmp ("fuzz-write-XXXXXX", NULL);
        if (!work_dir)
            abort ();
        input_path = g_build_filename (work_dir, "iTunesDB", NULL);
        output_path = g_build_filename (work_dir, "written.itdb", NULL);
        atexit (remove_files);
        fuzz_quiet ();
    }
    if (!g_file_set_contents (input_path, (const gchar *) data, (gssize) size, NULL))
        abort ();
    itdb = itdb_parse_file (input_path, &error);
    g_clear_error (&error);
    if (!itdb)
        return 0;
    if (!itdb_write_file (itdb, output_path, &error))
    {
        /* Only a master playlist that is not the reader's can fail it. */
        g_clear_error (&error);
        itdb_free (itdb);
        return 0;
    }
    tracks = itdb_tracks_number (itdb);
    playlists = itdb_playlists_number (itdb);
    itdb_free (itdb);
    back = itdb_parse_file (output_path, &error);
    g_clear_error (&error);
    if (!back)
        abort ();
    if (itdb_tracks_number (back) != tracks || itdb_playlists_number (back) != playlists)
        abort ();
    itdb_free (back);
    return 0;
}
