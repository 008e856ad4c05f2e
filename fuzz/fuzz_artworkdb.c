/* libFuzzer target: an ArtworkDB opened for a device with tracks, then every
 * cover's thumbnails decoded. The input is the device's description (see
 * device_fuzz_util.h) followed by the database. */
#include <stdint.h>
#include <string.h>

#include "artwork_fuzz_util.h"
#include "db-artwork-parser.h"
#include "itdb_artwork.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "itdb_thumb.h"

int LLVMFuzzerInitialize (int *argc, char ***argv);
int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

static FuzzFile database;

int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
    (void) argc;
    (void) argv;
    fuzz_setup ();
    /* Thumbnail files for the covers to point into: the real device's name,
     * and one that holds the largest frame a description names. */
    fuzz_write_pixels ("iPod_Control/Artwork/F1028_1.ithmb", 40000, 7);
    fuzz_write_pixels ("iPod_Control/Artwork/F1_1.ithmb", 800000, 7);
    fuzz_file_init (&database, "iPod_Control/Artwork/ArtworkDB");
    return 0;
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    guint8 flags;
    const uint8_t *db;
    size_t db_size;
    Itdb_Device *device = fuzz_device_from_input (data, size, &flags, &db, &db_size);
    fuzz_file_set (&database, db, db_size);

    Itdb_iTunesDB *itdb = itdb_new ();
    Itdb_Device *own = itdb->device;
    itdb->device = device;
    device->byte_order = fuzz_byte_order (flags, db, db_size);
    for (guint i = 0; i < 4; i++)
    {
        Itdb_Track *track = itdb_track_new ();
        track->persistent_id = 0x1111000000000001ull + i;
        track->mhii_link = i ? 99 + i : 0;
        itdb_track_add (itdb, track, -1);
    }
    ipod_parse_artwork_db (itdb);

    for (GList *l = itdb->tracks; l; l = l->next)
    {
        Itdb_Track *track = l->data;
        if (!track->artwork || !track->artwork->thumbnail)
            continue;
        for (const GList *i = itdb_thumb_ipod_get_thumbs (track->artwork->thumbnail); i; i = i->next)
        {
            gint32 status = 0;
            GdkPixbuf *image = itdb_thumb_ipod_item_to_pixbuf (itdb->device, i->data, &status);
            if (image)
                g_object_unref (image);
        }
    }
    itdb->device = own;
    itdb_free (itdb);
    return 0;
}
