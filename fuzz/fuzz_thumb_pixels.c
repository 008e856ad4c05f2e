/* libFuzzer target: the pixel decoder over (format, bytes), and the same
 * bytes read back from an .ithmb file with cropping.
 * Input: pixel format (1), width (2), height (2), row alignment (1),
 * horizontal and vertical padding (1 each), picture width and height (2
 * each), then the stored bytes. */
#include <stdint.h>
#include <string.h>

#include "artwork_fuzz_util.h"
#include "itdb_device.h"
#include "itdb_thumb.h"

int LLVMFuzzerInitialize (int *argc, char ***argv);
int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

static Itdb_Device *device;

int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
    (void) argc;
    (void) argv;
    fuzz_setup ("MA446");
    fuzz_write ("iPod_Control/Artwork/F1_1.ithmb", "", 0);
    device = itdb_device_new ();
    itdb_device_set_mountpoint (device, fuzz_root);
    return 0;
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    if (size < 12)
        return 0;
    Itdb_ArtworkFormat format;
    memset (&format, 0, sizeof format);
    format.format_id = 1;
    format.pixel_format = (gint32) (data[0] % 24) - 1;
    /* Frames up to 1023 pixels a side keep one run's allocations small. */
    format.render_width = ((data[1] | (data[2] << 8)) & 0x3FF) - 1;
    format.render_height = ((data[3] | (data[4] << 8)) & 0x3FF) - 1;
    format.row_bytes_alignment = (gint8) data[5];
    const guint8 *bytes = data + 12;
    gsize len = size - 12;

    gint32 status = 0;
    GdkPixbuf *image = itdb_thumb_pixels_to_pixbuf (&format, bytes, len, &status);
    if (image)
        g_object_unref (image);

    fuzz_write ("iPod_Control/Artwork/F1_1.ithmb", bytes, len);
    Itdb_Thumb_Ipod_Item *item = itdb_thumb_ipod_item_new (&format);
    item->filename = g_strdup (":F1_1.ithmb");
    item->size = (guint32) len;
    item->horizontal_padding = (gint8) data[6];
    item->vertical_padding = (gint8) data[7];
    item->width = (gint16) (data[8] | (data[9] << 8));
    item->height = (gint16) (data[10] | (data[11] << 8));
    image = itdb_thumb_ipod_item_to_pixbuf (device, item, &status);
    if (image)
        g_object_unref (image);
    itdb_thumb_ipod_item_free (item);
    return 0;
}
