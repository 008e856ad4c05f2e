/* Record walk of ArtworkDB and Photo Database files, and the attachment of
 * covers to tracks. Every record is checked against its span before a field
 * is read; a record that does not fit ends the walk of its parent. */
#include "db-artwork-parser.h"

#include <string.h>

#include <glib/gstdio.h>

#include "itdb_bytes.h"
#include "itdb_artwork.h"
#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_itunesdb.h"
#include "itdb_paths.h"
#include "itdb_photodb.h"
#include "itdb_thumb.h"
#include "itdb_tzinfo.h"

/* Turns the records of an ArtworkDB or Photo Database into artwork and album objects. The entry
   points open the file as a root context and pass it to parse_mhfd, which goes down through data
   sets, lists and items, each record in a child context of its own. Images of an ArtworkDB gather
   in the list behind ctx->artwork, and tracks are changed only after the walk over the data sets
   is complete. Photos and albums go straight into the photo database, where album members are bare
   image ids until ipod_parse_photo_db swaps them for pointers. */
typedef void (*ChildParser) (DBParseContext *ctx, gpointer data);

/* Minimum header lengths of the records. */
#define MHFD_MIN 72
#define MHSD_MIN 16
/* A list header has its item count at offset 8, where the other records have their total length,
   so 12 bytes cover what is read from it. */
#define LIST_MIN 12
#define MHII_MIN 56
#define MHOD_MIN 24
/* The text length stands at 24, the encoding at 28 and the text itself starts at 36, whatever
   header length the record states. */
#define MHOD_STRING_MIN_TOTAL 36
#define MHNI_MIN 36
/* The last album field read is the four bytes at 64, which end at 68 and so lie inside the
   shortest header let through. */
#define MHBA_MIN 72
#define MHIA_MIN 20
#define MHIF_MIN 24

/* Null for a context made from bare bytes, which has no database behind it. */
static Itdb_Device *
ctx_device (DBParseContext *ctx)
{
    return ctx->db ? db_get_device (ctx->db) : NULL;
}

static gboolean
ctx_is_photo (DBParseContext *ctx)
{
    return ctx->db && ctx->db->db_type == DB_TYPE_PHOTO;
}

/* Walks count children of ctx starting at offset, each parsed by parser;
 * returns the offset after the last child walked. */
static gint64
walk_children (DBParseContext *ctx, gint64 offset, gint64 count, ChildParser parser,
               gpointer data)
{
    /* A count that is too high does no harm: the walk stops when no child context can be had at
       offset. A negative count walks nothing. */
    for (gint64 i = 0; i < count; i++)
    {
        DBParseContext *child = db_parse_context_get_sub_context (ctx, offset);
        if (!child)
            break;
        parser (child, data);
        /* After a good record total_len is the record's own length. When the parser turned the
           record down, it is still the whole rest of the parent's span, so offset lands on the end
           and the next round finds no child. With a parent span of 200 and a bad record at 120,
           the child keeps 80 and offset becomes 200. Parsers must therefore call record_fits
           before anything else. */
        offset += child->total_len;
        db_parse_context_destroy (child);
    }
    return offset;
}

/* TRUE when ctx holds a record with that tag whose header and total length
 * fit its span. */
static gboolean
record_fits (DBParseContext *ctx, const char *tag, gint64 min_header_len)
{
    /* The order matters: the total length is measured against the header length that the first
       check stores. On success ctx->total_len shrinks from the rest of the parent's span to this
       record alone, which also bounds its children. */
    return db_parse_context_check_header (ctx, tag, min_header_len)
           && db_parse_context_read_total_len (ctx);
}

/* --------------------------------------------------------- string records */

typedef enum
{
    STRING_NOT_A_RECORD,        /* not an mhod, or it does not fit */
    STRING_READ                 /* an mhod that fits; *text may still be null */
} StringResult;

/* A NUL inside the stated length refuses the text, as a C string would end there and lose the
   rest. Bytes that are not valid UTF-8 are replaced, not refused. A length of 0 gives an empty
   string, not null. */
static gchar *
utf8_text (const guchar *bytes, gsize len)
{
    if (memchr (bytes, '\0', len))
        return NULL;
    return g_utf8_make_valid ((const gchar *) bytes, (gssize) len);
}

/* A NUL anywhere, or a pair cut by the end, refuses the text. */
static gchar *
utf16_text (const guchar *bytes, gsize len, guint32 byte_order)
{
    return itdb_utf16_to_utf8 (bytes, len, byte_order == G_BIG_ENDIAN, 0);
}

/* Reads a string mhod at ctx; sets its total length. */
static StringResult
parse_string_mhod (DBParseContext *ctx, gint *type, gchar **text)
{
    *text = NULL;
    *type = -1;
    /* Type and text are set before this check, so callers may look at both, and free the text,
       whatever is returned. */
    if (!record_fits (ctx, "mhod", MHOD_MIN))
        return STRING_NOT_A_RECORD;
    /* Too short to hold a string: nothing, but a walk goes on past it. */
    if (ctx->total_len < MHOD_STRING_MIN_TOTAL)
        return STRING_READ;

    *type = db_parse_context_get_u16 (ctx, 12);
    guint32 len = db_parse_context_get_u32 (ctx, 24);
    guint8 encoding = db_parse_context_get_u8 (ctx, 28);
    /* Compared as 64-bit signed values, so a huge length cannot wrap. A record of 60 bytes has
       room for 24 bytes of text; a stated length of 25 leaves the text null, though the type is
       already known. */
    if ((gint64) len > ctx->total_len - MHOD_STRING_MIN_TOTAL)
        return STRING_READ;

    const guchar *bytes = ctx->cur_pos + MHOD_STRING_MIN_TOTAL;
    switch (encoding)
    {
    case 0:
    case 1:
        *text = utf8_text (bytes, len);
        break;
    case 2:
        *text = utf16_text (bytes, len, ctx->byte_order);
        break;
    default:
        g_warning (_("Unexpected mhod string type: %d\n"), encoding);
        break;
    }
    return STRING_READ;
}

/* ------------------------------------------------------------ image items */

static const Itdb_ArtworkFormat *
find_format (GList *formats, gint16 format_id)
{
    /* The first match wins; null entries in the list are passed over. */
    for (GList *l = formats; l; l = l->next)
    {
        const Itdb_ArtworkFormat *format = l->data;
        if (format && format->format_id == format_id)
            return format;
    }
    return NULL;
}

/* Builds one thumbnail item from an mhni that record_fits has accepted. The format is looked up
   among the cover art formats first and among the photo formats only when that fails. An unknown
   format still gives an item, with a warning, so its size and offset are kept. */
static Itdb_Thumb_Ipod_Item *
ipod_image_new_from_mhni (DBParseContext *ctx)
{
    /* Only the low 16 bits are the id: a word of 0x00010064 gives format 100. */
    gint16 format_id = (gint16) (db_parse_context_get_u32 (ctx, 16) & 0xFFFF);
    guint32 offset = db_parse_context_get_u32 (ctx, 20);

    const Itdb_ArtworkFormat *format = NULL;
    Itdb_ArtworkFormat *widened = NULL;
    Itdb_Device *device = ctx_device (ctx);
    if (device)
    {
        GList *formats = itdb_device_get_cover_art_formats (device);
        format = find_format (formats, format_id);
        /* Frees the list cells alone; the formats they point to stay valid, so format may be used
           afterwards. */
        g_list_free (formats);
        if (!format)
        {
            formats = itdb_device_get_photo_formats (device);
            format = find_format (formats, format_id);
            g_list_free (formats);
        }
    }
    /* The device's formats are shared (and the built-in ones constant): a
     * frame shown wider than it is rendered gets a copy of its own. */
    if (format && format->display_width > format->render_width)
    {
        /* A format rendered 100 wide but displayed 120 wide becomes a copy with a render width of
           120. The copy is handed to item->own_format below, which is null when the shared format
           is used as it is. */
        widened = g_memdup2 (format, sizeof *format);
        widened->render_width = widened->display_width;
        format = widened;
    }
    if (!format)
        g_warning (_("Unexpected image type in mhni: %d, offset: %d\n"), format_id, (gint) offset);

    Itdb_Thumb_Ipod_Item *item = itdb_thumb_ipod_item_new (format);
    item->own_format = widened;
    item->size = db_parse_context_get_u32 (ctx, 24);
    item->offset = offset;
    item->width = (gint16) db_parse_context_get_u16 (ctx, 34);
    item->height = (gint16) db_parse_context_get_u16 (ctx, 32);
    item->horizontal_padding = (gint16) db_parse_context_get_u16 (ctx, 30);
    item->vertical_padding = (gint16) db_parse_context_get_u16 (ctx, 28);
    return item;
}

static void
parse_mhni (DBParseContext *ctx, Itdb_Thumb *thumb)
{
    if (!record_fits (ctx, "mhni", MHNI_MIN))
        return;

    Itdb_Thumb_Ipod_Item *item = ipod_image_new_from_mhni (ctx);
    /* The item joins the thumbnail before its file name is read, so a missing or unreadable name
       string does not lose the image. */
    itdb_thumb_ipod_add (thumb, item);

    DBParseContext *child = db_parse_context_get_next_child (ctx);
    if (!child)
        return;
    gint type;
    gchar *text;
    parse_string_mhod (child, &type, &text);
    /* Only a string of type 3 is the file name. The text then passes to the item, and in the other
       branch it is freed here. */
    if (type == 3 && text)
    {
        g_free (item->filename);
        item->filename = text;
    }
    else
    {
        g_free (text);
    }
    db_parse_context_destroy (child);
}

static void
parse_mhii_mhod (DBParseContext *ctx, gpointer data)
{
    Itdb_Thumb *thumb = data;
    /* This must come before the type test: it sets the record's length, so that the walk steps
       over types that are not used and goes on with the next one. */
    if (!record_fits (ctx, "mhod", MHOD_MIN))
        return;
    guint16 type = db_parse_context_get_u16 (ctx, 12);
    /* Types 2 and 5 hold an mhni right after their header; other types add nothing to the
       thumbnail. */
    if (type != 2 && type != 5)
        return;
    DBParseContext *child = db_parse_context_get_next_child (ctx);
    if (!child)
        return;
    parse_mhni (child, thumb);
    db_parse_context_destroy (child);
}

/* Image record. The track's persistent id stands at 20, the three words at
 * 28 to 36, the device times at 40 and 44 and the size at 48: that is what
 * real devices write. */
static void
parse_mhii (DBParseContext *ctx, gpointer data)
{
    (void) data;
    if (!record_fits (ctx, "mhii", MHII_MIN))
        return;

    Itdb_Device *device = ctx_device (ctx);
    Itdb_Artwork *artwork = itdb_artwork_new ();
    artwork->id = db_parse_context_get_u32 (ctx, 16);
    artwork->dbid = db_parse_context_get_u64 (ctx, 20);
    artwork->mhii_word1 = (gint32) db_parse_context_get_u32 (ctx, 28);
    artwork->mhii_word2 = (gint32) db_parse_context_get_u32 (ctx, 32);
    artwork->mhii_word3 = (gint32) db_parse_context_get_u32 (ctx, 36);
    artwork->time_1 = (time_t) device_time_mac_to_time_t (device, db_parse_context_get_u32 (ctx, 40));
    artwork->time_2 = (time_t) device_time_mac_to_time_t (device, db_parse_context_get_u32 (ctx, 44));
    artwork->image_size = db_parse_context_get_u32 (ctx, 48);
    artwork->thumbnail = itdb_thumb_ipod_new ();

    /* Read as signed, so a count of 0x80000000 or more turns negative and no children are walked.
       The artwork itself is still kept, with an empty thumbnail. */
    gint32 count = (gint32) db_parse_context_get_u32 (ctx, 12);
    walk_children (ctx, ctx->header_len, count, parse_mhii_mhod, artwork->thumbnail);

    /* Ownership of the artwork passes to one of two lists: the photo database's photos, or the
       list that parse_mhfd set up behind ctx->artwork. When neither is there, control falls
       through to the end and the artwork is freed. */
    if (ctx_is_photo (ctx))
    {
        Itdb_PhotoDB *photodb = db_get_photodb (ctx->db);
        if (photodb)
        {
            /* Built newest first; parse_mhfd restores file order. */
            photodb->photos = g_list_prepend (photodb->photos, artwork);
            return;
        }
    }
    else if (ctx->artwork)
    {
        *ctx->artwork = g_list_prepend (*ctx->artwork, artwork);
        return;
    }
    else
    {
        g_critical ("%s: assertion '%s' failed", G_STRFUNC, "ctx->artwork!=NULL");
    }
    itdb_artwork_free (artwork);
}

/* ----------------------------------------------------------------- albums */

static void
parse_mhba (DBParseContext *ctx, gpointer data)
{
    (void) data;
    if (!record_fits (ctx, "mhba", MHBA_MIN))
        return;

    Itdb_PhotoAlbum *album = g_new0 (Itdb_PhotoAlbum, 1);
    album->album_id = (gint32) db_parse_context_get_u32 (ctx, 20);
    album->value_24 = (gint32) db_parse_context_get_u32 (ctx, 24);
    album->value_28 = (gint16) db_parse_context_get_u16 (ctx, 28);
    album->album_type = db_parse_context_get_u8 (ctx, 30);
    album->value_31 = db_parse_context_get_u8 (ctx, 31);
    album->value_32 = db_parse_context_get_u8 (ctx, 32);
    album->value_33 = db_parse_context_get_u8 (ctx, 33);
    album->value_34 = db_parse_context_get_u8 (ctx, 34);
    album->value_35 = db_parse_context_get_u8 (ctx, 35);
    album->value_36 = (gint32) db_parse_context_get_u32 (ctx, 36);
    album->value_40 = (gint32) db_parse_context_get_u32 (ctx, 40);
    album->value_44 = (gint32) db_parse_context_get_u32 (ctx, 44);
    album->value_48 = (gint32) db_parse_context_get_u32 (ctx, 48);
    album->value_56 = (gint64) db_parse_context_get_u64 (ctx, 56);
    album->related_id = (gint32) db_parse_context_get_u32 (ctx, 64);

    gint32 strings = (gint32) db_parse_context_get_u32 (ctx, 12);
    gint32 items = (gint32) db_parse_context_get_u32 (ctx, 16);

    /* Strings come first and items follow directly, so both loops share one running offset. If a
       string does not fit, offset stays on it, the item loop finds no mhia tag there, and the
       album ends up without members. */
    gint64 offset = ctx->header_len;
    for (gint32 i = 0; i < strings; i++)
    {
        DBParseContext *child = db_parse_context_get_sub_context (ctx, offset);
        if (!child)
            break;
        gint type;
        gchar *text;
        StringResult read = parse_string_mhod (child, &type, &text);
        /* Saved now because the child is gone before offset moves on. */
        gint64 length = child->total_len;
        db_parse_context_destroy (child);
        if (read == STRING_NOT_A_RECORD)
        {
            g_free (text);
            break;
        }
        if (type == 1 && text)
        {
            /* With several strings of type 1 the last one names the album. */
            g_free (album->name);
            album->name = text;
        }
        else
        {
            g_free (text);
        }
        offset += length;
    }

    GList *members = NULL;
    for (gint32 i = 0; i < items; i++)
    {
        DBParseContext *child = db_parse_context_get_sub_context (ctx, offset);
        if (!child)
            break;
        gboolean ok = record_fits (child, "mhia", MHIA_MIN);
        if (ok)
        {
            /* Image ids until the photos are known. */
            members = g_list_prepend (members,
                                      GUINT_TO_POINTER (db_parse_context_get_u32 (child, 16)));
            offset += child->total_len;
        }
        db_parse_context_destroy (child);
        if (!ok)
            break;
    }
    album->members = g_list_reverse (members);

    /* Albums have a place only in a photo database. In an ArtworkDB the album is dropped here with
       all it holds. */
    Itdb_PhotoDB *photodb = ctx_is_photo (ctx) ? db_get_photodb (ctx->db) : NULL;
    if (!photodb)
    {
        g_critical ("%s: assertion '%s' failed", G_STRFUNC, "photodb");
        g_list_free (album->members);
        g_free (album->name);
        g_free (album);
        return;
    }
    album->photodb = photodb;
    /* Built newest first; parse_mhfd restores file order. */
    photodb->photoalbums = g_list_prepend (photodb->photoalbums, album);
}

/* ------------------------------------------------------------------ lists */

static void
parse_mhif (DBParseContext *ctx, gpointer data)
{
    (void) data;
    /* Nothing is kept from these records. The check is still needed, as it sets the length by
       which walk_children moves to the next one. */
    record_fits (ctx, "mhif", MHIF_MIN);
}

static void
parse_list (DBParseContext *ctx, const char *tag, ChildParser parser)
{
    /* No total length is read, since offset 8 holds the count. The list's span therefore stays the
       rest of its data set, already cut to size by record_fits in parse_mhsd. */
    if (!db_parse_context_check_header (ctx, tag, LIST_MIN))
        return;
    gint32 count = (gint32) db_parse_context_get_u32 (ctx, 8);
    if (count <= 0)
        return;
    walk_children (ctx, ctx->header_len, count, parser, NULL);
}

/* FALSE when the data set is not there: the file ends the walk. */
static gboolean
parse_mhsd (DBParseContext *ctx)
{
    if (!record_fits (ctx, "mhsd", MHSD_MIN))
        return FALSE;

    guint16 kind = db_parse_context_get_u16 (ctx, 12);
    DBParseContext *list = db_parse_context_get_next_child (ctx);
    /* A data set without room for a list counts as present but empty, and parse_mhfd goes on to
       the next one. */
    if (!list)
        return TRUE;
    switch (kind)
    {
    case 1:
        parse_list (list, "mhli", parse_mhii);
        break;
    case 2:
        parse_list (list, "mhla", parse_mhba);
        break;
    case 3:
        parse_list (list, "mhlf", parse_mhif);
        break;
    default:
        g_warning (_("Unexpected mhsd index: %d\n"), kind);
        break;
    }
    db_parse_context_destroy (list);
    return TRUE;
}

/* ------------------------------------------------------- covers to tracks */

static guint
persistent_id_hash (gconstpointer key)
{
    guint64 id = *(const guint64 *) key;
    /* Folds both halves of the 64-bit id into 32 bits: 0x0000000500000003 gives 5 ^ 3 = 6.
       Different ids may share a hash, which persistent_id_equal settles by comparing all 64 bits. */
    return (guint) ((id >> 32) ^ (id & 0xFFFFFFFFu));
}

static gboolean
persistent_id_equal (gconstpointer a, gconstpointer b)
{
    return *(const guint64 *) a == *(const guint64 *) b;
}

/* The track gets a copy of its own, so the image can be freed with the table and one image can
   serve several tracks. */
static void
replace_track_artwork (Itdb_Track *track, const Itdb_Artwork *image)
{
    if (track->artwork)
        itdb_artwork_free (track->artwork);
    track->artwork = itdb_artwork_duplicate (image);
}

/* Gives each track a copy of its cover; frees the collected images. */
static void
mhfd_associate_itunesdb_artwork (Itdb_iTunesDB *itdb, GList *images)
{
    /* The keys point into the tracks themselves, so the table must not outlive them; it is
       destroyed before the function returns. */
    GHashTable *tracks = g_hash_table_new (persistent_id_hash, persistent_id_equal);
    for (GList *l = itdb->tracks; l; l = l->next)
    {
        Itdb_Track *track = l->data;
        if (track)
            g_hash_table_insert (tracks, &track->persistent_id, track);
    }

    /* The list runs in reverse file order, so of two images with one id the
     * one earlier in the file stays in the table. */
    GHashTable *by_id = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL,
                                               (GDestroyNotify) itdb_artwork_free);
    for (GList *l = images; l; l = l->next)
    {
        Itdb_Artwork *image = l->data;
        /* The table owns the image from here on, and inserting a second image with the same id
           frees the first. That is harmless to tracks matched earlier, as they hold copies. */
        g_hash_table_insert (by_id, GUINT_TO_POINTER (image->id), image);
        Itdb_Track *track = g_hash_table_lookup (tracks, &image->dbid);
        if (track)
        {
            replace_track_artwork (track, image);
        }
        else
        {
            gchar *text = g_strdup_printf ("%" G_GINT64_FORMAT, (gint64) image->dbid);
            g_print (_("Could not find corresponding track (dbid: %s) for artwork entry.\n"),
                     text);
            g_free (text);
        }
    }
    /* The images now belong to by_id, so only the list cells are freed. */
    g_list_free (images);

    /* The second pass lets a track's mhii_link overrule the match by persistent id. If dbid gave a
       track image 7 but its link says 9, it ends with image 9. A link of 0 leaves the first match
       alone, and a link to an id not in the file removes the track's thumbnails. */
    for (GList *l = itdb->tracks; l; l = l->next)
    {
        Itdb_Track *track = l->data;
        if (!track || track->mhii_link == 0)
            continue;
        Itdb_Artwork *image = g_hash_table_lookup (by_id, GUINT_TO_POINTER (track->mhii_link));
        if (image)
        {
            if (!track->artwork || image->id != track->artwork->id)
                replace_track_artwork (track, image);
        }
        else
        {
            itdb_track_remove_thumbnails (track);
        }
    }

    g_hash_table_destroy (tracks);
    g_hash_table_destroy (by_id);
}

/* ------------------------------------------------------------- the file */

void
parse_mhfd (DBParseContext *ctx)
{
    g_return_if_fail (ctx);
    if (!db_parse_context_check_header (ctx, "mhfd", MHFD_MIN))
        return;
    /* The stated length must equal the file size exactly: a file of 1001 bytes whose header says
       1000 is not walked at all. */
    gint64 total_len = (gint32) db_parse_context_get_u32 (ctx, 8);
    if (total_len != ctx->total_len)
    {
        g_critical ("%s: assertion '%s' failed", G_STRFUNC, "total_len == ctx->total_len");
        return;
    }
    db_parse_context_read_total_len (ctx);

    Itdb_PhotoDB *photodb = ctx_is_photo (ctx) ? db_get_photodb (ctx->db) : NULL;
    gboolean itunes = ctx->db && ctx->db->db_type == DB_TYPE_ITUNES;
    GList *collected = NULL;
    /* Child contexts copy this pointer when they are made, so it has to be set before the walk for
       parse_mhii to reach the list. */
    if (itunes)
        ctx->artwork = &collected;
    if (photodb)
    {
        /* The readers prepend; keep what is there in front. */
        photodb->photos = g_list_reverse (photodb->photos);
        photodb->photoalbums = g_list_reverse (photodb->photoalbums);
    }

    /* The count is not limited here; the loop ends at the first data set that is not there. */
    guint32 sets = db_parse_context_get_u32 (ctx, 20);
    gint64 offset = ctx->header_len;
    gboolean complete = TRUE;
    for (guint32 i = 0; i < sets; i++)
    {
        DBParseContext *child = db_parse_context_get_sub_context (ctx, offset);
        if (!child)
        {
            complete = FALSE;
            break;
        }
        gboolean ok = parse_mhsd (child);
        offset += child->total_len;
        db_parse_context_destroy (child);
        if (!ok)
        {
            complete = FALSE;
            break;
        }
    }

    if (photodb)
    {
        photodb->photos = g_list_reverse (photodb->photos);
        photodb->photoalbums = g_list_reverse (photodb->photoalbums);
    }
    if (itunes)
    {
        /* The pointer leads to a local variable and the root context outlives this function, so it
           is cleared. */
        ctx->artwork = NULL;
        Itdb_iTunesDB *itdb = db_get_itunesdb (ctx->db);
        /* Associating also strips thumbnails from tracks whose linked image was not found. After a
           walk that stopped early such an image may just not have been reached, so the tracks are
           left alone and the collected images freed. */
        if (complete && itdb)
            mhfd_associate_itunesdb_artwork (itdb, collected);
        else
            g_list_free_full (collected, (GDestroyNotify) itdb_artwork_free);
    }
}

int
ipod_parse_artwork_db (Itdb_iTunesDB *itdb)
{
    g_return_val_if_fail (itdb, -1);
    if (!itdb->device || !itdb_device_supports_artwork (itdb->device))
        return -1;
    const gchar *mountpoint = itdb_get_mountpoint (itdb);
    if (!mountpoint)
        return -1;

    gchar *path = itdb_get_artworkdb_path (mountpoint);
    if (!path)
    {
        gchar *dir = itdb_get_artwork_dir (mountpoint);
        if (!dir)
        {
            gchar *control = itdb_get_control_dir (mountpoint);
            if (!control)
                return -1;
            /* The result of making the folder is not used; looking it up again below tells whether
               it is there. */
            gchar *created = g_build_filename (control, "Artwork", NULL);
            (void) g_mkdir (created, 0777);
            g_free (created);
            g_free (control);
            dir = itdb_get_artwork_dir (mountpoint);
            if (!dir)
                return -1;
        }
        path = g_build_filename (dir, "ArtworkDB", NULL);
        g_free (dir);
    }
    if (!g_file_test (path, G_FILE_TEST_EXISTS))
    {
        g_free (path);
        return -1;
    }

    /* The contexts keep a pointer to this local, so they must all be destroyed before the function
       returns. */
    Itdb_DB db;
    db.db_type = DB_TYPE_ITUNES;
    db.db.itdb = itdb;
    DBParseContext *ctx = db_parse_context_new_from_file (path, &db);
    g_free (path);
    if (!ctx)
        return -1;
    parse_mhfd (ctx);
    db_parse_context_destroy (ctx);
    return 0;
}

int
ipod_parse_photo_db (Itdb_PhotoDB *photodb)
{
    g_return_val_if_fail (photodb, -1);
    const gchar *mountpoint = itdb_photodb_get_mountpoint (photodb);
    if (!mountpoint)
        return -1;
    gchar *path = itdb_get_photodb_path (mountpoint);
    if (!path)
        return -1;

    Itdb_DB db;
    db.db_type = DB_TYPE_PHOTO;
    db.db.photodb = photodb;
    DBParseContext *ctx = db_parse_context_new_from_file (path, &db);
    g_free (path);
    if (!ctx)
        return -1;
    parse_mhfd (ctx);
    db_parse_context_destroy (ctx);

    /* Album members hold image ids until here. */
    GHashTable *by_id = g_hash_table_new (g_direct_hash, g_direct_equal);
    int result = 0;
    for (GList *l = photodb->photos; l; l = l->next)
    {
        Itdb_Artwork *photo = l->data;
        if (!photo)
        {
            g_critical ("%s: assertion '%s' failed", G_STRFUNC, "photo");
            result = -1;
            continue;
        }
        /* Photos are looked up by id; of two with the same id the later one in the list wins. */
        g_hash_table_insert (by_id, GUINT_TO_POINTER (photo->id), photo);
    }
    for (GList *l = photodb->photoalbums; l; l = l->next)
    {
        Itdb_PhotoAlbum *album = l->data;
        if (!album)
        {
            g_critical ("%s: assertion '%s' failed", G_STRFUNC, "album");
            result = -1;
            continue;
        }
        /* Replaces each id in place by its photo. An id that no photo has becomes a null member,
           and the list keeps its length. */
        for (GList *m = album->members; m; m = m->next)
            m->data = g_hash_table_lookup (by_id, m->data);
    }
    g_hash_table_destroy (by_id);
    return result;
}

int
ipod_write_artwork_db (Itdb_iTunesDB *itdb)
{
    (void) itdb;
    return -1;
}

int
ipod_write_photo_db (Itdb_PhotoDB *photodb)
{
    (void) photodb;
    return -1;
}
