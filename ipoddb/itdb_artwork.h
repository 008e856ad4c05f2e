/* One image of the artwork or photo database: a track's cover or a photo,
 * with its stored thumbnails. */
#ifndef ITDB_ARTWORK_H
#define ITDB_ARTWORK_H

#include <time.h>

#include <glib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "itdb_thumb.h"

G_BEGIN_DECLS

typedef struct _Itdb_Artwork Itdb_Artwork;

struct _Itdb_Artwork
{
    Itdb_Thumb *thumbnail;      /* owned, or null */
    guint32 id;                 /* image id, the key of mhii_link and album items */
    guint64 dbid;               /* persistent id of the track whose cover this is */
    gint32 mhii_word1;
    gint32 mhii_word2;
    gint32 mhii_word3;
    time_t time_1;
    time_t time_2;
    guint32 image_size;
    gint32 reserved_int1;
    gint32 reserved_int2;
    gpointer reserved1;
    gpointer reserved2;
    guint64 usertype;
    gpointer userdata;
    gpointer (*userdata_duplicate) (gpointer userdata);
    void (*userdata_destroy) (gpointer userdata);
};

Itdb_Artwork *itdb_artwork_new (void);
void itdb_artwork_free (Itdb_Artwork *artwork);
Itdb_Artwork *itdb_artwork_duplicate (const Itdb_Artwork *artwork);
void itdb_artwork_remove_thumbnails (Itdb_Artwork *artwork);

/* The artwork's thumbnail as an image at that size (see
 * itdb_thumb_to_pixbuf_at_size), or null. */
GdkPixbuf *itdb_artwork_get_pixbuf (Itdb_Device *device, Itdb_Artwork *artwork,
                                    gint width, gint height);

/* Giving an artwork a new thumbnail is not supported: each sets an error and
 * returns FALSE. */
gboolean itdb_artwork_set_thumbnail (Itdb_Artwork *artwork, const gchar *filename,
                                     gint rotation, GError **error);
gboolean itdb_artwork_set_thumbnail_from_data (Itdb_Artwork *artwork,
                                               const guchar *image_data,
                                               gsize image_data_len,
                                               gint rotation, GError **error);
gboolean itdb_artwork_set_thumbnail_from_pixbuf (Itdb_Artwork *artwork,
                                                 gpointer pixbuf,
                                                 gint rotation, GError **error);

G_END_DECLS

#endif /* ITDB_ARTWORK_H */
