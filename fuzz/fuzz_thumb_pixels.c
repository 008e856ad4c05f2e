/* libFuzzer targets over (format, bytes): built as fuzz_thumb_pixels, the
 * pixel decoder over bytes in memory; built with FUZZ_THUMB_FROM_FILE as
 * fuzz_thumb_ithmb, the same bytes read back from an .ithmb file with
 * cropping, in one of the formats of the device the input describes.
 * Input: pixel format (1), width (2), height (2), row alignment (1),
 * horizontal and vertical padding (1 each), picture width and height (2
 * each), then the stored bytes. fuzz_thumb_ithmb's input begins with a
 * device description (see device_fuzz_util.h) and the index of one of its
 * formats (cover art, photo, then chapter images); past the last one the
 * input's own format is taken. */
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
static FuzzFile ithmb;

/* The device's format at index, or null past its last one. */
static const Itdb_ArtworkFormat *
device_format (Itdb_Device *device, guint index)
{
    GList *(*lists[]) (const Itdb_Device *) = { itdb_device_get_cover_art_formats,
                                                 itdb_device_get_photo_formats,
                                                 itdb_device_get_chapter_image_formats };
    const Itdb_ArtworkFormat *found = NULL;
    for (gsize k = 0; k < G_N_ELEMENTS (lists) && !found; k++)
    {
        GList *formats = lists[k] (device);
        guint count = g_list_length (formats);
        if (index < count)
            found = g_list_nth_data (formats, index);
        else
            index -= count;
        g_list_free (formats);
    }
    return found;
}
#endif

int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
    (void) argc;
    (void) argv;
#ifdef FUZZ_THUMB_FROM_FILE
    fuzz_setup ();
    fuzz_file_init (&ithmb, "iPod_Control/Artwork/F1_1.ithmb");
#else
    fuzz_quiet ();
#endif
    return 0;
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
#ifdef FUZZ_THUMB_FROM_FILE
    guint8 flags;
    Itdb_Device *device = fuzz_device_from_input (data, size, &flags, &data, &size);
    if (size < 1)
        return 0;
    const Itdb_ArtworkFormat *chosen = device_format (device, data[0]);
    data++;
    size--;
#endif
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
    Itdb_Thumb_Ipod_Item *item = itdb_thumb_ipod_item_new (chosen ? chosen : &format);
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
