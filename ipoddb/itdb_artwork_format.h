/* One thumbnail format of a device: read from SysInfoExtended or taken from
 * the built-in per-generation tables. */
#ifndef ITDB_ARTWORK_FORMAT_H
#define ITDB_ARTWORK_FORMAT_H

#include <glib.h>

G_BEGIN_DECLS

/* Stored pixel layout of a thumbnail. Each odd value decodes exactly as its
 * even neighbour; _LE/_BE is the byte order of the 16- and 32-bit layouts
 * (the UYVY and I420 decoders ignore it). REC_ is the quad-tree order of
 * square images; XRGB8888 has the unused byte most significant. */
typedef enum
{
    THUMB_FORMAT_UYVY_LE = 0,
    THUMB_FORMAT_UYVY_BE = 1,
    THUMB_FORMAT_I420_LE = 2,
    THUMB_FORMAT_I420_BE = 3,
    THUMB_FORMAT_RGB565_LE = 4,
    THUMB_FORMAT_RGB565_LE_ALT = 5,
    THUMB_FORMAT_RGB565_BE = 6,
    THUMB_FORMAT_RGB565_BE_ALT = 7,
    THUMB_FORMAT_RGB555_LE = 8,
    THUMB_FORMAT_RGB555_LE_ALT = 9,
    THUMB_FORMAT_RGB555_BE = 10,
    THUMB_FORMAT_RGB555_BE_ALT = 11,
    THUMB_FORMAT_REC_RGB555_LE = 12,
    THUMB_FORMAT_REC_RGB555_LE_ALT = 13,
    THUMB_FORMAT_REC_RGB555_BE = 14,
    THUMB_FORMAT_REC_RGB555_BE_ALT = 15,
    THUMB_FORMAT_XRGB8888_LE = 16,
    THUMB_FORMAT_XRGB8888_LE_ALT = 17,
    THUMB_FORMAT_XRGB8888_BE = 18,
    THUMB_FORMAT_XRGB8888_BE_ALT = 19,
    THUMB_FORMAT_UYVY2_LE = 20,
    THUMB_FORMAT_UYVY2_BE = 21
} ItdbThumbFormat;

typedef struct _Itdb_ArtworkFormat Itdb_ArtworkFormat;

struct _Itdb_ArtworkFormat
{
    gint32 format_id;
    gint32 render_width;
    gint32 render_height;
    gint32 pixel_format;        /* an ItdbThumbFormat value, 0-21 */
    gint32 padding;             /* built-in formats only */
    gboolean crop;
    gint32 rotation;
    guchar back_color[4];       /* most significant byte first */
    gint32 display_width;
    gboolean interlaced;
    gint32 color_adjustment;
    gdouble gamma_adjustment;
    gint32 associated_format;
    gint32 row_bytes_alignment;
};

G_END_DECLS

#endif /* ITDB_ARTWORK_FORMAT_H */
