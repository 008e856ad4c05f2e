/* Artwork records: one image of the artwork or photo database. */
#include "itdb_artwork.h"

#include "itdb_errors.h"

/* Creates, copies, clears and frees artwork records, starting from one with every field zero. A
   record owns its thumbnail, and it can carry application data together with the functions that
   copy and destroy that data. Rendering is passed on to the thumbnail code, while the setters
   check their arguments and then fail through one shared helper, leaving the record as it was. */
Itdb_Artwork *
itdb_artwork_new (void)
{
    return g_new0 (Itdb_Artwork, 1);
}

void
itdb_artwork_free (Itdb_Artwork *artwork)
{
    g_return_if_fail (artwork);
    if (artwork->thumbnail)
        itdb_thumb_free (artwork->thumbnail);
    /* Without a destroy function the data is left alone and stays the application's to release. */
    if (artwork->userdata && artwork->userdata_destroy)
        artwork->userdata_destroy (artwork->userdata);
    g_free (artwork);
}

Itdb_Artwork *
itdb_artwork_duplicate (const Itdb_Artwork *artwork)
{
    g_return_val_if_fail (artwork, NULL);
    /* The assignment brings over the plain fields and the callbacks. The thumbnail pointer must
       then be replaced by a real copy, or freeing both records would free one thumbnail twice. */
    Itdb_Artwork *copy = g_new (Itdb_Artwork, 1);
    *copy = *artwork;
    if (artwork->thumbnail)
        copy->thumbnail = itdb_thumb_duplicate (artwork->thumbnail);
    /* Application data is copied through its own function when it has one;
     * otherwise the copy shares the pointer. */
    if (artwork->userdata && artwork->userdata_duplicate)
        copy->userdata = artwork->userdata_duplicate (artwork->userdata);
    return copy;
}

void
itdb_artwork_remove_thumbnails (Itdb_Artwork *artwork)
{
    g_return_if_fail (artwork);
    if (artwork->thumbnail)
        itdb_thumb_free (artwork->thumbnail);
    /* Cleared because the record lives on: a later itdb_artwork_free would otherwise free the same
       thumbnail again. */
    artwork->thumbnail = NULL;
    artwork->image_size = 0;
    artwork->id = 0;
}

GdkPixbuf *
itdb_artwork_get_pixbuf (Itdb_Device *device, Itdb_Artwork *artwork, gint width, gint height)
{
    g_return_val_if_fail (artwork, NULL);
    /* Having no thumbnail is a normal state, so this returns null without a warning. */
    if (!artwork->thumbnail)
        return NULL;
    return itdb_thumb_to_pixbuf_at_size (device, artwork->thumbnail, width, height);
}

static gboolean
thumbnail_not_supported (GError **error)
{
    itdb_set_writer_error_literal (error, _("Setting a thumbnail is not supported."));
    return FALSE;
}

gboolean
itdb_artwork_set_thumbnail (Itdb_Artwork *artwork, const gchar *filename, gint rotation,
                            GError **error)
{
    (void) rotation;
    g_return_val_if_fail (artwork, FALSE);
    g_return_val_if_fail (filename, FALSE);
    return thumbnail_not_supported (error);
}

gboolean
itdb_artwork_set_thumbnail_from_data (Itdb_Artwork *artwork, const guchar *image_data,
                                      gsize image_data_len, gint rotation, GError **error)
{
    (void) image_data_len;
    (void) rotation;
    g_return_val_if_fail (artwork, FALSE);
    g_return_val_if_fail (image_data, FALSE);
    return thumbnail_not_supported (error);
}

gboolean
itdb_artwork_set_thumbnail_from_pixbuf (Itdb_Artwork *artwork, gpointer pixbuf, gint rotation,
                                        GError **error)
{
    (void) rotation;
    g_return_val_if_fail (artwork, FALSE);
    g_return_val_if_fail (pixbuf, FALSE);
    return thumbnail_not_supported (error);
}
