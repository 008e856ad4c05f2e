/* libFuzzer target: a Photo Database opened from a device folder, its album
 * members walked and its thumbnails decoded. The device's description is
 * read once: it is the same for every input, and reading it again made the
 * larger part of a run. */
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
static Itdb_Device *device;

int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
    (void) argc;
    (void) argv;
    fuzz_setup ("MA079");
    static guchar pixels[8192];
    for (gsize i = 0; i < sizeof pixels; i++)
        pixels[i] = (guchar) (i * 13);
    fuzz_write ("Photos/Thumbs/F1009_1.ithmb", pixels, sizeof pixels);
    fuzz_write ("Photos/Thumbs/F03/T101.ithmb", pixels, sizeof pixels);
    fuzz_file_init (&database, "Photos/Photo Database");
    device = itdb_device_new ();
    itdb_device_set_mountpoint (device, fuzz_root);
    return 0;
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    fuzz_file_set (&database, data, size);

    device->byte_order = fuzz_byte_order (data, size);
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
