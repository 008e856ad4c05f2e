/* Stored thumbnails of an image: the sizes kept in .ithmb files, how to find
 * and read them on the device, and their decoding into RGB images. */
#ifndef ITDB_THUMB_H
#define ITDB_THUMB_H

#include <glib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "itdb_artwork_format.h"

G_BEGIN_DECLS

typedef struct _Itdb_Device Itdb_Device;
typedef struct _Itdb_Thumb Itdb_Thumb;
typedef struct _Itdb_Thumb_Ipod_Item Itdb_Thumb_Ipod_Item;

/* What an Itdb_Thumb holds. */
typedef enum
{
    ITDB_THUMB_TYPE_INVALID = 0,
    ITDB_THUMB_TYPE_FILE = 1,    /* filename: an image file */
    ITDB_THUMB_TYPE_MEMORY = 2,  /* image_data, image_data_len: an encoded image */
    ITDB_THUMB_TYPE_PIXBUF = 3,  /* pixbuf: a decoded image */
    ITDB_THUMB_TYPE_IPOD = 4     /* items: the sizes stored on the device */
} ItdbThumbType;

struct _Itdb_Thumb
{
    gint32 data_type;           /* an ItdbThumbType */
    gint32 aux_value;
    gchar *filename;            /* ITDB_THUMB_TYPE_FILE, owned */
    guchar *image_data;         /* ITDB_THUMB_TYPE_MEMORY, owned */
    guint64 image_data_len;
    GdkPixbuf *pixbuf;          /* ITDB_THUMB_TYPE_PIXBUF */
    GList *items;               /* ITDB_THUMB_TYPE_IPOD: owned Itdb_Thumb_Ipod_Item */
};

/* The furthest byte of a thumbnail file that an item can name (offset and
 * size are 32-bit): a longer file holds nothing a reader takes. */
#define ITDB_THUMB_FILE_REACH ((guint64) G_MAXUINT32 + G_MAXUINT32)

/* One stored size of an image. */
struct _Itdb_Thumb_Ipod_Item
{
    const Itdb_ArtworkFormat *format;   /* borrowed from the device; null when unknown */
    gchar *filename;            /* ":F1016_1.ithmb", ":Thumbs:F03:T101.ithmb", or a device path */
    guint32 offset;             /* byte offset in that file */
    guint32 size;               /* byte count */
    gint16 width;               /* picture size inside the stored frame */
    gint16 height;
    gint16 horizontal_padding;
    gint16 vertical_padding;
    /* A changed copy of the device's format that format points at, owned by
     * the item; null when format is the device's own. */
    Itdb_ArtworkFormat *own_format;
};

/* Status values of itdb_thumb_ipod_item_to_pixbuf. */
#define ITDB_THUMB_STATUS_NO_FORMAT 1
#define ITDB_THUMB_STATUS_FAILED 2

Itdb_Thumb *itdb_thumb_ipod_new (void);
Itdb_Thumb *itdb_thumb_new_from_file (const gchar *filename);
Itdb_Thumb *itdb_thumb_new_from_data (const guchar *data, gsize len);
Itdb_Thumb_Ipod_Item *itdb_thumb_ipod_item_new (const Itdb_ArtworkFormat *format);
void itdb_thumb_ipod_add (Itdb_Thumb *thumb, Itdb_Thumb_Ipod_Item *item);
void itdb_thumb_ipod_item_free (Itdb_Thumb_Ipod_Item *item);
Itdb_Thumb_Ipod_Item *itdb_thumb_ipod_item_duplicate (const Itdb_Thumb_Ipod_Item *item);
void itdb_thumb_free (Itdb_Thumb *thumb);
Itdb_Thumb *itdb_thumb_duplicate (const Itdb_Thumb *thumb);

/* The items of an iPod-kind thumbnail (borrowed); none for other kinds. */
const GList *itdb_thumb_ipod_get_thumbs (const Itdb_Thumb *thumb);
Itdb_Thumb_Ipod_Item *itdb_thumb_ipod_get_item_by_type (Itdb_Thumb *thumb,
                                                        const Itdb_ArtworkFormat *format);

gint32 itdb_thumb_get_aux_value (const Itdb_Thumb *thumb);
void itdb_thumb_set_aux_value (Itdb_Thumb *thumb, gint32 value);

/* 1234, 4321, or -1 for a value outside the table. */
gint itdb_thumb_get_byteorder (ItdbThumbFormat format);

/* Local path of the item's .ithmb file, or null. Resolves only inside the
 * Artwork folder or Photos/Thumbs. */
gchar *itdb_thumb_ipod_get_filename (Itdb_Device *device, const Itdb_Thumb_Ipod_Item *item);

/* Exactly item->size bytes of the item (g_free them), or null. */
guchar *get_pixel_data (Itdb_Device *device, const Itdb_Thumb_Ipod_Item *item);

/* The decoded, cropped RGB image (g_object_unref it), or null. *status, when
 * given, becomes ITDB_THUMB_STATUS_NO_FORMAT or ITDB_THUMB_STATUS_FAILED on
 * failure and is left alone on success. */
GdkPixbuf *itdb_thumb_ipod_item_to_pixbuf (Itdb_Device *device,
                                           const Itdb_Thumb_Ipod_Item *item,
                                           gint32 *status);

/* Turns the stored bytes of one frame into a W x H RGB image laid out as the
 * format says (row alignment applied, no cropping), or null; *status as
 * above. The decoder behind itdb_thumb_ipod_item_to_pixbuf. */
GdkPixbuf *itdb_thumb_pixels_to_pixbuf (const Itdb_ArtworkFormat *format,
                                        const guchar *bytes, gsize bytes_len,
                                        gint32 *status);

/* width or height -1 or 0: no scaling (for the iPod kind, the largest item). */
GdkPixbuf *itdb_thumb_to_pixbuf_at_size (Itdb_Device *device, Itdb_Thumb *thumb,
                                         gint width, gint height);
/* New list of new images: kinds 1-3 the full image, kind 4 every item that decodes. */
GList *itdb_thumb_to_pixbufs (Itdb_Device *device, Itdb_Thumb *thumb);

G_END_DECLS

#endif /* ITDB_THUMB_H */
