/* Fuzzes the readers of the files beside the database: the first byte picks
 * "Play Counts", "iTunesStats" (32-bit or 24-bit form), "PlayCounts.plist"
 * or an on-the-go file; the rest is the file. Entries read are merged into
 * the tracks as an open does. */
#define ITDB_COMPILATION 1

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "itdb_playcounts.h"
#include "itdb_private.h"
#include "itdb_sysinfo_extended.h"
#include "fuzz_util.h"

static const char shadow_v1[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict><key>ShadowDBVersion</key><integer>1</integer></dict></plist>\n";

static FuzzFile plist;

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    static gboolean initialised = FALSE;
    Itdb_iTunesDB *itdb;
    FImport *fimp;
    FContents *cts;
    guint8 kind;
    gint i;

    if (!initialised)
    {
        fuzz_quiet ();
        fuzz_file_init (&plist, "PlayCounts.plist");
        initialised = TRUE;
    }
    if (size < 1)
        return 0;
    kind = data[0] % 5;

    itdb = itdb_new ();
    itdb->filename = g_strdup ("/nonexistent/iTunesDB");
    if (kind == 2)
        itdb->device->sysinfo_extended = itdb_sysinfo_extended_parse_mem (shadow_v1, sizeof (shadow_v1) - 1, NULL);
    for (i = 0; i < 4; ++i)
    {
        Itdb_Track *track = itdb_track_new ();
        track->id = 100 + i;
        track->persistent_id = 4096 + i;
        track->rating = 20 * i;
        itdb_track_add (itdb, track, -1);
    }

    fimp = g_new0 (FImport, 1);
    fimp->itdb = itdb;
    cts = fcontents_new_from_data ("fuzz", g_memdup2 (data + 1, size - 1), size - 1);
    switch (kind)
    {
    case 0:
        playcounts_read (fimp, cts);
        break;
    case 1:
    case 2:
        itunesstats_read (fimp, cts);
        break;
    case 3:
        /* The reader takes a path. */
        fuzz_file_set (&plist, data + 1, size - 1);
        playcounts_plist_read (fimp, plist.path);
        break;
    default:
        process_OTG_file (fimp, cts, "OTG Playlist 1");
        break;
    }

    for (GList *gl = itdb->tracks; gl != NULL; gl = gl->next)
        playcounts_merge_next (fimp, gl->data);
    playcounts_clear (fimp);
    g_clear_error (&fimp->error);
    fcontents_free (cts);
    g_free (fimp);
    itdb_free (itdb);
    return 0;
}
