/* Fuzz target: whatever the reader makes of a file is written back, and the
 * reader must accept what the writer wrote as it was: the same tracks, and
 * every playlist with the same members (podcast groups may reorder the
 * podcasts playlist, so its members are compared as a set). */
#include <glib.h>
#include <glib/gstdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "itdb_itunesdb.h"
#include "fuzz_util.h"

static FuzzFile input;
static gchar *output_path;

static gint
compare_ids (gconstpointer a, gconstpointer b)
{
    guint32 x = *(const guint32 *) a, y = *(const guint32 *) b;
    return x < y ? -1 : x > y;
}

/* The ids of a playlist's members, as the write numbered them; sorted for
 * the podcasts playlist, whose members come back grouped by album. */
static GArray *
member_ids (Itdb_Playlist *pl)
{
    GArray *ids = g_array_new (FALSE, FALSE, sizeof (guint32));
    for (GList *gl = pl->members; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        guint32 id = track ? track->id : 0;
        g_array_append_val (ids, id);
    }
    if (itdb_playlist_is_podcasts (pl))
        g_array_sort (ids, compare_ids);
    return ids;
}

/* Each playlist of written keeps, in back, its members. */
static gboolean
same_members (Itdb_iTunesDB *written, Itdb_iTunesDB *back)
{
    GList *a = written->playlists, *b = back->playlists;
    for (; a && b; a = a->next, b = b->next)
    {
        GArray *ia = member_ids (a->data), *ib = member_ids (b->data);
        gboolean same = ia->len == ib->len
                        && (ia->len == 0
                            || memcmp (ia->data, ib->data, ia->len * sizeof (guint32)) == 0);
        g_array_free (ia, TRUE);
        g_array_free (ib, TRUE);
        if (!same)
            return FALSE;
    }
    return !a && !b;
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    GError *error = NULL;
    Itdb_iTunesDB *itdb, *back;
    guint tracks, playlists;

    if (!input.path)
    {
        fuzz_quiet ();
        fuzz_file_init (&input, "iTunesDB");
        output_path = g_build_filename (fuzz_scratch_dir (), "written.itdb", NULL);
    }
    fuzz_file_set (&input, data, size);
    itdb = itdb_parse_file (input.path, &error);
    g_clear_error (&error);
    if (!itdb)
        return 0;
    /* Renamed over an old file, ext4 would flush the new one to disk. */
    g_unlink (output_path);
    if (!itdb_write_file (itdb, output_path, &error))
    {
        /* Only a master playlist that is not the reader's can fail it. */
        g_clear_error (&error);
        itdb_free (itdb);
        return 0;
    }
    /* The write renumbered the tracks' ids in memory as it wrote them. */
    tracks = itdb_tracks_number (itdb);
    playlists = itdb_playlists_number (itdb);
    /* A reader may keep what it read before an error: the written file must
     * read back without one. */
    back = itdb_parse_file (output_path, &error);
    if (!back || error)
        abort ();
    if (itdb_tracks_number (back) != tracks || itdb_playlists_number (back) != playlists
        || !same_members (itdb, back))
        abort ();
    itdb_free (back);
    itdb_free (itdb);
    return 0;
}
