/* libFuzzer targets over (format, bytes): built as fuzz_thumb_pixels, the
 * pixel decoder over bytes in memory; built with FUZZ_THUMB_FROM_FILE as
 * fuzz_thumb_ithmb, the same bytes read back from an .ithmb file with
 * cropping.
 * Input: pixel format (1), width (2), height (2), row alignment (1),
 * horizontal and vertical padding (1 each), picture width and height (2
 * each), then the stored bytes. */
#include <stdint.h>
#include <string.h>

#ifdef FUZZ_THUMB_FROM_FILE
#include "artwork_fuzz_util.h"
#else
#include "fuzz_util.h"
#endif
#include "itdb_device.h"
#include "itdb_thumb.h"

int LLVMFuzzerInitialize (int *argc, char ***argv);
int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

#ifdef FUZZ_THUMB_FROM_FILE
static Itdb_Device *device;
static FuzzFile ithmb;
#endif

int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
    (void) argc;
    (void) argv;
#ifdef FUZZ_THUMB_FROM_FILE
    fuzz_setup ("MA446");
    fuzz_file_init (&ithmb, "iPod_Control/Artwork/F1_1.ithmb");
    device = itdb_device_new ();
    itdb_device_set_mountpoint (device, fuzz_root);
#else
    fuzz_quiet ();
#endif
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
    gint width = ((data[1] | (data[2] << 8)) & 0x3FF) - 1;
    gint height = ((data[3] | (data[4] << 8)) & 0x3FF) - 1;
    format.row_bytes_alignment = (gint8) data[5];
    const guint8 *bytes = data + 12;
    gsize len = size - 12;
    /* The frame grows with the input: a decoder pads short data to the whole
     * frame, and a megapixel frame behind a few bytes cost 60 ms a run.
     * Halving both sides keeps a square frame square. */
    while (width > 0 && height > 0 && (gsize) width * (gsize) height > 2 * len + 256)
    {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    format.render_width = width;
    format.render_height = height;

    gint32 status = 0;
#ifndef FUZZ_THUMB_FROM_FILE
    GdkPixbuf *image = itdb_thumb_pixels_to_pixbuf (&format, bytes, len, &status);
#else
    fuzz_file_set (&ithmb, bytes, len);
    Itdb_Thumb_Ipod_Item *item = itdb_thumb_ipod_item_new (&format);
    item->filename = g_strdup (":F1_1.ithmb");
    item->size = (guint32) len;
    item->horizontal_padding = (gint8) data[6];
    item->vertical_padding = (gint8) data[7];
    item->width = (gint16) (data[8] | (data[9] << 8));
    item->height = (gint16) (data[10] | (data[11] << 8));
    GdkPixbuf *image = itdb_thumb_ipod_item_to_pixbuf (device, item, &status);
    itdb_thumb_ipod_item_free (item);
#endif
    if (image)
        g_object_unref (image);
    return 0;
}
