/* libFuzzer target: a Photo Database opened from a device folder, its album
 * members walked and its thumbnails decoded. The input is the device's
 * description (see device_fuzz_util.h) followed by the database. */
#include <stdint.h>
#include <string.h>

#include "artwork_fuzz_util.h"
#include "db-artwork-parser.h"
#include "itdb_device.h"
#include "itdb_photodb.h"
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
    /* The thumbnail files of the built and real databases, and one that
     * holds the largest frame a description names. */
    fuzz_write_pixels ("Photos/Thumbs/F1009_1.ithmb", 8192, 13);
    fuzz_write_pixels ("Photos/Thumbs/F03/T101.ithmb", 8192, 13);
    fuzz_write_pixels ("Photos/Thumbs/F1_1.ithmb", 800000, 13);
    fuzz_file_init (&database, "Photos/Photo Database");
    return 0;
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    guint8 flags;
    const uint8_t *bytes;
    size_t bytes_size;
    Itdb_Device *device = fuzz_device_from_input (data, size, &flags, &bytes, &bytes_size);
    fuzz_file_set (&database, bytes, bytes_size);

    device->byte_order = fuzz_byte_order (flags, bytes, bytes_size);
    Itdb_PhotoDB *db = g_new0 (Itdb_PhotoDB, 1);
    db->device = device;
    ipod_parse_photo_db (db);
    guint64 sum = 0;
    for (GList *a = db->photoalbums; a; a = a->next)
    {
        Itdb_PhotoAlbum *album = a->data;
        for (GList *m = album->members; m; m = m->next)
            if (m->data)
                sum += ((Itdb_Artwork *) m->data)->id;
    }
    (void) sum;
    for (GList *p = db->photos; p; p = p->next)
    {
        Itdb_Artwork *photo = p->data;
        if (!photo->thumbnail)
            continue;
        for (const GList *i = itdb_thumb_ipod_get_thumbs (photo->thumbnail); i; i = i->next)
        {
            GdkPixbuf *image = itdb_thumb_ipod_item_to_pixbuf (db->device, i->data, NULL);
            if (image)
                g_object_unref (image);
        }
    }
    db->device = NULL;
    itdb_photodb_free (db);
    return 0;
}
