/* Thumbnail records, finding and reading their bytes in .ithmb files, and
 * decoding the stored pixel layouts into RGB images. */
#include "itdb_thumb.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "itdb_bytes.h"
#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_file.h"
#include "itdb_paths.h"
#include "itdb_photodb.h"

/* Largest frame the decoder builds; far above any device format, it keeps a
 * bogus format from asking for gigabytes. */
#define MAX_FRAME_SIDE 16384
/* 16777216 pixels, checked in addition to the side limit: 4096 x 4096 and 16384 x 1024 just pass,
   16384 x 16384 does not. In RGB at 3 bytes a pixel the largest frame takes 48 MiB. The 64-bit
   constant keeps the comparison in 64 bits. */
#define MAX_FRAME_PIXELS (G_GINT64_CONSTANT (1) << 24)

/* ------------------------------------------------------------------ records */

Itdb_Thumb *
itdb_thumb_ipod_new (void)
{
    /* Zeroed, so the item list starts empty. data_type has to be set in each constructor because
       freeing, copying and converting all switch on it. */
    Itdb_Thumb *thumb = g_new0 (Itdb_Thumb, 1);
    thumb->data_type = ITDB_THUMB_TYPE_IPOD;
    return thumb;
}

/* Makes a thumbnail that refers to an image file by a copy of its name. The file isn't opened
   until the thumbnail is converted, so a missing file shows up there and not here. */
Itdb_Thumb *
itdb_thumb_new_from_file (const gchar *filename)
{
    g_return_val_if_fail (filename, NULL);
    Itdb_Thumb *thumb = g_new0 (Itdb_Thumb, 1);
    thumb->data_type = ITDB_THUMB_TYPE_FILE;
    thumb->filename = g_strdup (filename);
    return thumb;
}

/* Keeps its own copy of the encoded image, so the caller's buffer may go afterwards. With len 0
   g_memdup2 returns NULL, and such a thumbnail later converts to no image. */
Itdb_Thumb *
itdb_thumb_new_from_data (const guchar *data, gsize len)
{
    g_return_val_if_fail (data, NULL);
    Itdb_Thumb *thumb = g_new0 (Itdb_Thumb, 1);
    thumb->data_type = ITDB_THUMB_TYPE_MEMORY;
    thumb->image_data = g_memdup2 (data, len);
    thumb->image_data_len = len;
    return thumb;
}

/* The format is borrowed and must outlive the item. An item that has to carry its format along
   uses own_format instead, which starts out NULL here. */
Itdb_Thumb_Ipod_Item *
itdb_thumb_ipod_item_new (const Itdb_ArtworkFormat *format)
{
    Itdb_Thumb_Ipod_Item *item = g_new0 (Itdb_Thumb_Ipod_Item, 1);
    item->format = format;
    return item;
}

/* The thumbnail takes ownership of item. Items are prepended, so the one added last comes first in
   the list; one format may occur more than once. */
void
itdb_thumb_ipod_add (Itdb_Thumb *thumb, Itdb_Thumb_Ipod_Item *item)
{
    g_return_if_fail (thumb);
    g_return_if_fail (thumb->data_type == ITDB_THUMB_TYPE_IPOD);
    g_return_if_fail (item);
    thumb->items = g_list_prepend (thumb->items, item);
}

/* Accepts NULL, so lists with empty slots can be freed. format itself is not freed because it is
   either borrowed or the same block as own_format. */
void
itdb_thumb_ipod_item_free (Itdb_Thumb_Ipod_Item *item)
{
    if (!item)
        return;
    g_free (item->filename);
    g_free (item->own_format);
    g_free (item);
}

/* Deep copy: the strings and an owned format are duplicated, while a borrowed format stays shared
   between both items. */
Itdb_Thumb_Ipod_Item *
itdb_thumb_ipod_item_duplicate (const Itdb_Thumb_Ipod_Item *item)
{
    g_return_val_if_fail (item, NULL);
    /* The struct assignment below copies the pointers too, so the owned ones must be replaced
       before the copy can be freed on its own. */
    Itdb_Thumb_Ipod_Item *copy = g_new (Itdb_Thumb_Ipod_Item, 1);
    *copy = *item;
    copy->filename = g_strdup (item->filename);
    if (item->own_format)
    {
        copy->own_format = g_memdup2 (item->own_format, sizeof *item->own_format);
        /* Without this the copy would still point at the original's own_format and be left
           dangling once the original is freed. */
        copy->format = copy->own_format;
    }
    return copy;
}

/* data_type decides which member owns memory. After the switch the record itself is freed, so
   thumb must not be used again. */
void
itdb_thumb_free (Itdb_Thumb *thumb)
{
    g_return_if_fail (thumb);
    switch (thumb->data_type)
    {
    case ITDB_THUMB_TYPE_FILE:
        g_free (thumb->filename);
        break;
    case ITDB_THUMB_TYPE_MEMORY:
        g_free (thumb->image_data);
        break;
    case ITDB_THUMB_TYPE_IPOD:
        /* Frees the items along with the list, so items handed out by the lookup functions end
           here as well. */
        g_list_free_full (thumb->items, (GDestroyNotify) itdb_thumb_ipod_item_free);
        break;
    case ITDB_THUMB_TYPE_PIXBUF:
        g_critical ("%s: freeing an image thumbnail is not supported", G_STRFUNC);
        return;
    default:
        g_critical ("file %s: line %d (%s): should not be reached", __FILE__, __LINE__, G_STRFUNC);
        return;
    }
    g_free (thumb);
}

/* Makes an independent copy that the caller frees with itdb_thumb_free. What is copied depends on
   data_type: a name, a block of bytes or a list of items. */
Itdb_Thumb *
itdb_thumb_duplicate (const Itdb_Thumb *thumb)
{
    g_return_val_if_fail (thumb, NULL);
    switch (thumb->data_type)
    {
    case ITDB_THUMB_TYPE_FILE:
        return itdb_thumb_new_from_file (thumb->filename);
    case ITDB_THUMB_TYPE_MEMORY:
    {
        /* Built by hand because itdb_thumb_new_from_data refuses NULL, and a thumbnail made from
           zero bytes has exactly that as its image_data. */
        Itdb_Thumb *copy = g_new0 (Itdb_Thumb, 1);
        copy->data_type = ITDB_THUMB_TYPE_MEMORY;
        copy->image_data = g_memdup2 (thumb->image_data, thumb->image_data_len);
        copy->image_data_len = thumb->image_data_len;
        return copy;
    }
    case ITDB_THUMB_TYPE_IPOD:
    {
        Itdb_Thumb *copy = itdb_thumb_ipod_new ();
        for (const GList *l = thumb->items; l; l = l->next)
        {
            const Itdb_Thumb_Ipod_Item *item = l->data;
            if (!item)
            {
                g_warning ("%s: skipping a null thumbnail item", G_STRFUNC);
                continue;
            }
            copy->items = g_list_prepend (copy->items, itdb_thumb_ipod_item_duplicate (item));
        }
        /* Prepending turned the list around; reversing it restores the original order, which
           matters because choose_item starts from the first item. */
        copy->items = g_list_reverse (copy->items);
        return copy;
    }
    case ITDB_THUMB_TYPE_PIXBUF:
        g_critical ("%s: duplicating an image thumbnail is not supported", G_STRFUNC);
        return NULL;
    default:
        g_critical ("file %s: line %d (%s): should not be reached", __FILE__, __LINE__, G_STRFUNC);
        return NULL;
    }
}

/* The list stays owned by the thumbnail. Other kinds of thumbnail give NULL, the same as an empty
   list, without a logged message. */
const GList *
itdb_thumb_ipod_get_thumbs (const Itdb_Thumb *thumb)
{
    g_return_val_if_fail (thumb, NULL);
    if (thumb->data_type != ITDB_THUMB_TYPE_IPOD)
        return NULL;
    return thumb->items;
}

/* Returns the first item made for format, still owned by the thumbnail, or NULL. */
Itdb_Thumb_Ipod_Item *
itdb_thumb_ipod_get_item_by_type (Itdb_Thumb *thumb, const Itdb_ArtworkFormat *format)
{
    g_return_val_if_fail (thumb, NULL);
    g_return_val_if_fail (format, NULL);
    g_return_val_if_fail (thumb->data_type == ITDB_THUMB_TYPE_IPOD, NULL);
    for (GList *l = thumb->items; l; l = l->next)
    {
        Itdb_Thumb_Ipod_Item *item = l->data;
        /* Compares addresses, not contents: a format with equal fields in another block doesn't
           match, and neither does an item that was duplicated with its own_format when the
           original's pointer is searched for. */
        if (item && item->format == format)
            return item;
    }
    return NULL;
}

gint32
itdb_thumb_get_aux_value (const Itdb_Thumb *thumb)
{
    g_return_val_if_fail (thumb, 0);
    return thumb->aux_value;
}

void
itdb_thumb_set_aux_value (Itdb_Thumb *thumb, gint32 value)
{
    g_return_if_fail (thumb);
    thumb->aux_value = value;
}

/* Maps a layout code to G_LITTLE_ENDIAN or G_BIG_ENDIAN, the values itdb_read16 and itdb_read32
   are given. An unknown code is logged and gives -1; the decoder checks the range first and so
   doesn't reach that case. */
gint
itdb_thumb_get_byteorder (ItdbThumbFormat format)
{
    switch ((gint) format)
    {
    case THUMB_FORMAT_UYVY_LE:
    case THUMB_FORMAT_I420_LE:
    case THUMB_FORMAT_RGB565_LE:
    case THUMB_FORMAT_RGB565_LE_ALT:
    case THUMB_FORMAT_RGB555_LE:
    case THUMB_FORMAT_RGB555_LE_ALT:
    case THUMB_FORMAT_REC_RGB555_LE:
    case THUMB_FORMAT_REC_RGB555_LE_ALT:
    case THUMB_FORMAT_XRGB8888_LE:
    case THUMB_FORMAT_XRGB8888_LE_ALT:
    case THUMB_FORMAT_UYVY2_LE:
        return G_LITTLE_ENDIAN;
    case THUMB_FORMAT_UYVY_BE:
    case THUMB_FORMAT_I420_BE:
    case THUMB_FORMAT_RGB565_BE:
    case THUMB_FORMAT_RGB565_BE_ALT:
    case THUMB_FORMAT_RGB555_BE:
    case THUMB_FORMAT_RGB555_BE_ALT:
    case THUMB_FORMAT_REC_RGB555_BE:
    case THUMB_FORMAT_REC_RGB555_BE_ALT:
    case THUMB_FORMAT_XRGB8888_BE:
    case THUMB_FORMAT_XRGB8888_BE_ALT:
    case THUMB_FORMAT_UYVY2_BE:
        return G_BIG_ENDIAN;
    }
    g_critical ("file %s: line %d (%s): should not be reached", __FILE__, __LINE__, G_STRFUNC);
    return -1;
}

/* ------------------------------------------------------------- file lookup */

/* A name component taken from the database may only name an entry of the
 * folder it is looked up in. */
static gboolean
component_is_safe (const gchar *component)
{
    /* An empty part or "." would name the folder itself, ".." its parent, and a '/' would cross
       several levels in one step. Names that merely contain dots pass. */
    return component[0] != '\0' && strcmp (component, ".") != 0
           && strcmp (component, "..") != 0 && strchr (component, '/') == NULL;
}

/* dir/component matched without regard to case; the entry must be a real
 * folder (want_dir) or a real file, not a symlink. */
static gchar *
resolve_component (const gchar *dir, const gchar *component, gboolean want_dir)
{
    if (!component_is_safe (component))
        return NULL;
    gchar *path = itdb_get_path (dir, component);
    if (!path)
        return NULL;
    struct stat st;
    /* lstat looks at the entry itself and doesn't follow a link, so a symlink fails both type
       tests, whatever it points to. */
    if (lstat (path, &st) != 0 || (want_dir ? !S_ISDIR (st.st_mode) : !S_ISREG (st.st_mode)))
    {
        g_free (path);
        return NULL;
    }
    return path;
}

/* Resolves the ':'-separated components of name one by one under dir. */
static gchar *
resolve_colon_path (const gchar *dir, const gchar *name)
{
    gchar **parts = g_strsplit (name, ":", -1);
    gchar *current = g_strdup (dir);
    /* Walks down one level a round and stops at the first part that can't be resolved, leaving
       current NULL. For "F03:T101.ithmb" the first part must be a folder and the second, being
       last, a file. */
    for (guint i = 0; current && parts[i]; i++)
    {
        gboolean last = parts[i + 1] == NULL;
        gchar *next = resolve_component (current, parts[i], !last);
        g_free (current);
        current = next;
    }
    g_strfreev (parts);
    return current;
}

/* Finds the .ithmb file an item refers to: first in the Artwork folder, then under Photos/Thumbs.
   Returns an existing path that the caller frees, or NULL. */
gchar *
itdb_thumb_ipod_get_filename (Itdb_Device *device, const Itdb_Thumb_Ipod_Item *item)
{
    g_return_val_if_fail (device, NULL);
    g_return_val_if_fail (item, NULL);

    /* At least two characters are needed, the leading separator and one character of a name. */
    if (!item->filename || strlen (item->filename) < 2)
    {
        g_print (_("Illegal filename: '%s'.\n"), item->filename ? item->filename : "(null)");
        return NULL;
    }
    if (!device->mountpoint)
    {
        g_print ("%s", _("Mountpoint not set.\n"));
        return NULL;
    }

    /* Drops the first character without looking at it: ":F1061_1.ithmb" becomes "F1061_1.ithmb". */
    const gchar *rest = item->filename + 1;
    gchar *result = NULL;

    gchar *artwork_dir = itdb_get_artwork_dir (device->mountpoint);
    if (artwork_dir)
    {
        /* A cover's name is one file of the Artwork folder. */
        result = resolve_component (artwork_dir, rest, FALSE);
        g_free (artwork_dir);
        if (result)
            return result;
    }

    gchar *thumb_dir = itdb_get_photos_thumb_dir (device->mountpoint);
    if (thumb_dir)
    {
        /* ":Thumbs:F1009_1.ithmb" names a file of Photos/Thumbs after the
         * folder's own name; ":F03:T101.ithmb" names one in a sub-folder of
         * it. Either way each ':' part is one folder entry, matched in turn. */
        const gchar *colon = strchr (rest, ':');
        /* A name with no further ':' is a file of the Artwork folder or nothing; it is not
           searched for among the photos. */
        if (colon)
        {
            /* The first part is taken for the folder's own name at first, so ":F03:T101.ithmb" is
               tried as "T101.ithmb" directly in Thumbs and then as "F03:T101.ithmb". A match from
               the first attempt wins. */
            result = resolve_colon_path (thumb_dir, colon + 1);
            if (!result)
                result = resolve_colon_path (thumb_dir, rest);
        }
        g_free (thumb_dir);
    }
    return result;
}

/* ------------------------------------------------------------ pixel bytes */

guchar *
get_pixel_data (Itdb_Device *device, const Itdb_Thumb_Ipod_Item *item)
{
    /* Returns a new block with the item's size bytes, read from its offset in the .ithmb file, or
       NULL after printing the reason. Several thumbnails can share one file, hence the offset. The
       caller frees the block. */
    g_return_val_if_fail (item, NULL);
    g_return_val_if_fail (item->filename, NULL);

    gchar *path = itdb_thumb_ipod_get_filename (device, item);
    if (!path)
    {
        g_print (_("Could not find on iPod: '%s'\n"), item->filename);
        return NULL;
    }

    struct stat st;
    /* Also fills st, whose size is what the slice is checked against before anything is allocated
       or read. */
    int fd = itdb_file_open_regular (path, FALSE, &st);
    if (fd < 0)
    {
        g_print ("Failed to open %s: %s\n", path, g_strerror (errno));
        g_free (path);
        return NULL;
    }

    guchar *result = NULL;
    /* Compared in 64 bits. With a file of 1000 bytes, offset 1200 fails here, while offset 900
       with size 200 passes and fails the next test because it would end at 1100. */
    if ((guint64) item->offset > (guint64) st.st_size
             || lseek (fd, (off_t) item->offset, SEEK_SET) == (off_t) -1)
    {
        g_print ("Seek to %d failed on %s: %s\n", (gint) item->offset, item->filename,
                 g_strerror (EINVAL));
    }
    else if ((guint64) item->offset + item->size > (guint64) st.st_size)
    {
        /* Checked before allocating: the file must hold the whole slice. */
        g_print ("Failed to read %u bytes from %s: %s\n", item->size, item->filename,
                 "file too short");
    }
    else
    {
        /* One byte is allocated for a zero size because g_malloc (0) returns NULL, which callers
           would take for a failure. */
        result = g_malloc (item->size ? item->size : 1);
        gsize done = 0;
        /* read may deliver less than asked for, so the loop continues from done until the slice is
           complete. */
        while (done < item->size)
        {
            ssize_t n = read (fd, result + done, item->size - done);
            /* A signal interrupted the call before data arrived; this is no error and the read is
               repeated. */
            if (n < 0 && errno == EINTR)
                continue;
            /* 0 means the end of the file was reached although its size was checked, for example
               because it shrank meanwhile. The partly filled block is dropped, so callers see
               whole slices or NULL. */
            if (n <= 0)
            {
                g_print ("Failed to read %u bytes from %s: %s\n", item->size, item->filename,
                         n < 0 ? g_strerror (errno) : "file too short");
                g_free (result);
                result = NULL;
                break;
            }
            done += (gsize) n;
        }
    }
    close (fd);
    g_free (path);
    return result;
}

/* ---------------------------------------------------------------- decoding */

/* A failed check logs the expression as written in text, sets status 2. */
#define CHECK_OR_FAIL_TEXT(expr, text)                                           \
    do                                                                           \
    {                                                                            \
        if (!(expr))                                                             \
        {                                                                        \
            g_critical ("%s: assertion '%s' failed", G_STRFUNC, text);          \
            if (status)                                                          \
                *status = ITDB_THUMB_STATUS_FAILED;                              \
            return NULL;                                                         \
        }                                                                        \
    } while (0)
/* Both macros return NULL straight from the enclosing function and expect a status variable in it.
   They free nothing, so they must stand before the allocations of that function. */
#define CHECK_OR_FAIL(expr) CHECK_OR_FAIL_TEXT (expr, #expr)

/* Widens 5, 6 and 5 bits to bytes by shifting them to the top and leaving the low bits 0. White,
   0xFFFF, thus becomes 248, 252, 248, and 0xF81F becomes 248, 0, 248. */
static void
rgb565_to_rgb (const guchar *src, gsize count, gint byte_order, guchar *dst)
{
    for (gsize i = 0; i < count; i++)
    {
        guint16 v = itdb_read16 (src + 2 * i, byte_order);
        dst[3 * i] = (v >> 8) & 0xF8;
        dst[3 * i + 1] = (v >> 3) & 0xFC;
        dst[3 * i + 2] = (v << 3) & 0xFF;
    }
}

/* Five bits a channel; bit 15 is masked out, so 0x7FFF and 0xFFFF both give 248, 248, 248. */
static inline void
rgb555_pixel (guint16 v, guchar *dst)
{
    dst[0] = (v >> 7) & 0xF8;
    dst[1] = (v >> 2) & 0xF8;
    dst[2] = (v << 3) & 0xFF;
}

/* For samples already read into native integers, as the quadrant layouts need them for reordering;
   no byte order is involved any more. */
static void
rgb555_values_to_rgb (const guint16 *values, gsize count, guchar *dst)
{
    for (gsize i = 0; i < count; i++)
        rgb555_pixel (values[i], dst + 3 * i);
}

/* The same conversion straight from stored bytes, for layouts kept row by row. */
static void
rgb555_to_rgb (const guchar *src, gsize count, gint byte_order, guchar *dst)
{
    for (gsize i = 0; i < count; i++)
        rgb555_pixel (itdb_read16 (src + 2 * i, byte_order), dst + 3 * i);
}

/* The top byte is ignored and not used as alpha: 0x00FF8040 gives 255, 128, 64. */
static void
xrgb8888_to_rgb (const guchar *src, gsize count, gint byte_order, guchar *dst)
{
    for (gsize i = 0; i < count; i++)
    {
        guint32 v = itdb_read32 (src + 4 * i, byte_order);
        dst[3 * i] = (v >> 16) & 0xFF;
        dst[3 * i + 1] = (v >> 8) & 0xFF;
        dst[3 * i + 2] = v & 0xFF;
    }
}

/* Quad-tree order to rows: the four quadrants of a square are stored one
 * after the other, top-left, bottom-left, top-right, bottom-right. */
static void
rearrange_pixels (const guint16 *src, guint16 *dst, gint side, gint row_len)
{
    /* Ends the recursion for an empty square. row_len stays the width of the whole image at each
       depth, while side halves. */
    if (side <= 0)
        return;
    if (side == 1)
    {
        dst[0] = src[0];
        return;
    }
    /* With side 2 and the samples a b c d, the rows become "a c" and "b d". Halving reaches all
       pixels when side is a power of two; with side 3, h is 1 and 4 of the 9 are written, the
       others keeping the zeros the caller put there. */
    gint h = side / 2;
    gsize block = (gsize) h * (gsize) h;
    rearrange_pixels (src, dst, h, row_len);
    rearrange_pixels (src + block, dst + (gsize) h * row_len, h, row_len);
    rearrange_pixels (src + 2 * block, dst + h, h, row_len);
    rearrange_pixels (src + 3 * block, dst + (gsize) h * row_len + h, h, row_len);
}

/* Limits the result to 0..255 before the cast, since converting an out-of-range float to guchar is
   undefined. The fraction is cut off, not rounded. */
static inline guchar
clamp_channel (gfloat value)
{
    if (value >= 255.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return (guchar) value;
}

/* Converts one sample with luma starting at 16 and chroma centered on 128. Neutral chroma gives
   gray: y 16 becomes 0, and y 235 becomes 1.164 * 219 = 254.9, stored as 254. */
static inline void
yuv_to_rgb (gint y_in, gint u_in, gint v_in, guchar *dst)
{
    gfloat y = 1.164f * (gfloat) (y_in - 16);
    gfloat u = (gfloat) (u_in - 128);
    gfloat v = (gfloat) (v_in - 128);
    dst[0] = clamp_channel (y + 1.596f * v);
    dst[1] = clamp_channel (y - 0.813f * v - 0.391f * u);
    dst[2] = clamp_channel (y + 2.018f * u);
}

/* Reads three planes: one luma byte a pixel, then two chroma planes of a quarter of that size.
   Each 2 x 2 block of pixels shares one chroma pair. */
static void
i420_to_rgb (const guchar *src, gint width, gint height, guchar *dst)
{
    gsize plane = (gsize) width * (gsize) height;
    for (gsize i = 0; i < plane; i++)
    {
        gsize r = i / (gsize) width;
        gsize c = i % (gsize) width;
        /* In a 4 x 4 image plane is 16. Pixel 10 lies in row 2, column 2, so chroma is 1 * 2 + 1 =
           3, and its chroma bytes are at 19 and 23. */
        gsize chroma = (r / 2) * (gsize) (width / 2) + c / 2;
        yuv_to_rgb (src[i], src[plane + chroma], src[plane + plane / 4 + chroma], dst + 3 * i);
    }
}

/* Decodes groups of four bytes that hold two pixels with common chroma. The even rows are stored
   first and the odd rows after them, so the output rows alternate between the two halves. */
static void
uyvy_to_rgb (const guchar *src, gsize src_len, gint width, gint height, guchar *dst)
{
    gsize row_bytes = 4 * (gsize) (width / 2);
    /* Start of the odd rows, half of the data: for 4 x 4 it is 2 * (48 / 6) = 16 of 32 bytes. Row
       3 then begins at 16 + 1 * 8 = 24. */
    gsize odd_start = 2 * ((3 * (gsize) width * (gsize) height) / 6);
    for (gint r = 0; r < height; r++)
    {
        gsize base = (r % 2 == 0 ? 0 : odd_start) + (gsize) (r / 2) * row_bytes;
        guchar *out = dst + (gsize) r * (gsize) width * 3;
        for (gint g = 0; g < width / 2; g++)
        {
            gsize at = base + 4 * (gsize) g;
            /* Checks the whole group before reading it. Stopping early leaves the remaining pixels
               black, because the caller passes zeroed memory. */
            if (at + 4 > src_len)
                return;
            const guchar *p = src + at;
            /* Bytes 1 and 3 are the luma of the two pixels, bytes 0 and 2 their shared chroma. */
            yuv_to_rgb (p[1], p[0], p[2], out + 6 * g);
            yuv_to_rgb (p[3], p[0], p[2], out + 6 * g + 3);
        }
    }
}

/* Has the signature GdkPixbuf calls when the last reference goes. The pixels come from g_malloc,
   so g_free is the matching release. */
static void
free_pixels (guchar *pixels, gpointer data)
{
    (void) data;
    g_free (pixels);
}

/* Decodes stored bytes into an RGB image without alpha. The checks come first, then the row length
   with padding, then the layout's own decoder, and last the pixels are wrapped without another
   copy. status may be NULL and isn't written on success, so the caller has to initialize it. bytes
   are not kept. */
GdkPixbuf *
itdb_thumb_pixels_to_pixbuf (const Itdb_ArtworkFormat *format, const guchar *bytes,
                             gsize bytes_len, gint32 *status)
{
    if (!format)
    {
        if (status)
            *status = ITDB_THUMB_STATUS_NO_FORMAT;
        return NULL;
    }
    CHECK_OR_FAIL (bytes);

    const gint width = format->render_width;
    const gint height = format->render_height;
    const gint pixel_format = format->pixel_format;
    /* Relies on the layout codes forming one gapless range. After this test the byte order lookup
       finds a match, and the default case of the switch can stand for UYVY. */
    if (pixel_format < THUMB_FORMAT_UYVY_LE || pixel_format > THUMB_FORMAT_UYVY2_BE)
    {
        if (status)
            *status = ITDB_THUMB_STATUS_FAILED;
        return NULL;
    }
    if (width <= 0 || height <= 0)
    {
        /* No image; only the size checks of the layouts can still fail. */
        gboolean yuv = pixel_format <= THUMB_FORMAT_I420_BE || pixel_format >= THUMB_FORMAT_UYVY2_LE;
        gboolean quad = pixel_format >= THUMB_FORMAT_REC_RGB555_LE
                        && pixel_format <= THUMB_FORMAT_REC_RGB555_BE_ALT;
        if ((yuv && (gint64) width * height * 2 != (gint64) bytes_len) || (quad && width != height))
        {
            if (status)
                *status = ITDB_THUMB_STATUS_FAILED;
        }
        return NULL;
    }
    CHECK_OR_FAIL (width <= MAX_FRAME_SIDE && height <= MAX_FRAME_SIDE);
    /* Multiplied in 64 bits so the product can't wrap before it is compared. */
    CHECK_OR_FAIL ((gint64) width * height <= MAX_FRAME_PIXELS);

    const gint byte_order = itdb_thumb_get_byteorder ((ItdbThumbFormat) pixel_format);
    const gsize frame = (gsize) width * (gsize) height;

    const gint alignment = format->row_bytes_alignment;
    /* Rows are padded in units of two-byte pixels. An odd value is only warned about; decoding
       goes on with alignment / 2 rounded down. */
    if (alignment % 2 != 0)
        g_warning ("RowBytesAlignment (%d) not a multiple of pixel size (%lu)", alignment,
                   (unsigned long) 2);
    gint64 padded = width;
    /* Rounds the row length up to a multiple of step pixels. Width 5 with alignment 4 gives step 2
       and padded 6; at height 3 the image then spans 2 * 6 + 5 = 17 pixels, as the last row needs
       no padding. Alignment 0 leaves padded equal to width. */
    if (alignment >= 2)
    {
        gint64 step = alignment / 2;
        padded = ((width + step - 1) / step) * step;
    }
    /* Pixels the image spans with its padded rows; it must not reach past
     * the decoded samples, so fewer samples fail before anything is made. */
    const gsize needed = (gsize) (((gint64) height - 1) * padded + width);
    /* Cleared by a layout with too few samples, so that all of them share the failure exit after
       the switch. */
    gboolean enough = TRUE;

    guchar *pixels = NULL;
    switch (pixel_format)
    {
    case THUMB_FORMAT_RGB565_LE:
    case THUMB_FORMAT_RGB565_LE_ALT:
    case THUMB_FORMAT_RGB565_BE:
    case THUMB_FORMAT_RGB565_BE_ALT:
        /* At this limit the samples times 3 still fit into an unsigned int. The text is given
           separately because the logged wording leaves out the cast. */
        CHECK_OR_FAIL_TEXT (bytes_len < 2 * (gsize) (G_MAXUINT / 3), "bytes_len < 2*(G_MAXUINT/3)");
        /* Compares whole two-byte samples. Data longer than needed is accepted and its rest
           ignored. */
        if ((enough = bytes_len / 2 >= needed))
        {
            /* The padding pixels between rows are converted too, which keeps the stored row
               spacing valid for the finished image. */
            pixels = g_malloc (needed * 3);
            rgb565_to_rgb (bytes, needed, byte_order, pixels);
        }
        break;
    case THUMB_FORMAT_RGB555_LE:
    case THUMB_FORMAT_RGB555_LE_ALT:
    case THUMB_FORMAT_RGB555_BE:
    case THUMB_FORMAT_RGB555_BE_ALT:
        CHECK_OR_FAIL_TEXT (bytes_len < 2 * (gsize) (G_MAXUINT / 3), "bytes_len < 2*(G_MAXUINT/3)");
        if ((enough = bytes_len / 2 >= needed))
        {
            pixels = g_malloc (needed * 3);
            rgb555_to_rgb (bytes, needed, byte_order, pixels);
        }
        break;
    case THUMB_FORMAT_REC_RGB555_LE:
    case THUMB_FORMAT_REC_RGB555_LE_ALT:
    case THUMB_FORMAT_REC_RGB555_BE:
    case THUMB_FORMAT_REC_RGB555_BE_ALT:
    {
        CHECK_OR_FAIL_TEXT (bytes_len < 2 * (gsize) (G_MAXUINT / 3), "bytes_len < 2*(G_MAXUINT/3)");
        CHECK_OR_FAIL_TEXT (width == height, "width==height");
        /* These layouts store a bare square without padding, so an alignment that widens the rows
           fails. A 6 x 6 frame with alignment 8 has padded 8 and needs 46 pixels but holds 36. */
        if (!(enough = frame >= needed))
            break;
        /* Short data is read as if padded with zeros to the full square. */
        guint16 *values = g_new0 (guint16, frame);
        /* Surplus bytes beyond the square are left out, which bounds the writes into values. */
        gsize stored = MIN (bytes_len / 2, frame);
        for (gsize i = 0; i < stored; i++)
            values[i] = itdb_read16 (bytes + 2 * i, byte_order);
        /* A second buffer is needed because the reordering can't be done in place; zeroed so that
           pixels it doesn't reach are black. */
        guint16 *rows = g_new0 (guint16, frame);
        rearrange_pixels (values, rows, width, width);
        g_free (values);
        pixels = g_malloc (frame * 3);
        rgb555_values_to_rgb (rows, frame, pixels);
        g_free (rows);
        break;
    }
    case THUMB_FORMAT_XRGB8888_LE:
    case THUMB_FORMAT_XRGB8888_LE_ALT:
    case THUMB_FORMAT_XRGB8888_BE:
    case THUMB_FORMAT_XRGB8888_BE_ALT:
        if ((enough = bytes_len / 4 >= needed))
        {
            pixels = g_malloc (needed * 3);
            xrgb8888_to_rgb (bytes, needed, byte_order, pixels);
        }
        break;
    case THUMB_FORMAT_I420_LE:
    case THUMB_FORMAT_I420_BE:
        CHECK_OR_FAIL_TEXT (bytes_len < 2 * (gsize) (G_MAXUINT / 3), "bytes_len < 2*(G_MAXUINT/3)");
        /* The size must be exactly two bytes a pixel, although the decoder reads one and a half:
           32 bytes for 4 x 4, of which 24 are used. */
        CHECK_OR_FAIL_TEXT ((gint64) width * height * 2 == (gint64) bytes_len,
                            "width * height * 2 == bytes_len");
        /* Like the quadrant layouts, this one yields a frame without row padding and so refuses an
           alignment that adds some. */
        if ((enough = frame >= needed))
        {
            pixels = g_malloc0 (frame * 3);
            i420_to_rgb (bytes, width, height, pixels);
        }
        break;
    default: /* the UYVY layouts */
        CHECK_OR_FAIL_TEXT (bytes_len < 2 * (gsize) (G_MAXUINT / 3), "bytes_len < 2*(G_MAXUINT/3)");
        CHECK_OR_FAIL_TEXT ((gint64) width * height * 2 == (gint64) bytes_len,
                            "width * height * 2 == bytes_len");
        if ((enough = frame >= needed))
        {
            /* Zeroed because uyvy_to_rgb may leave pixels unwritten: the last column at an odd
               width, or the rest after running out of data. */
            pixels = g_malloc0 (frame * 3);
            uyvy_to_rgb (bytes, bytes_len, width, height, pixels);
        }
        break;
    }

    /* GdkPixbuf takes the row length as an int, so padded * 3 has to fit. pixels may be NULL here,
       which g_free accepts. */
    if (!enough || padded * 3 > G_MAXINT)
    {
        g_free (pixels);
        if (status)
            *status = ITDB_THUMB_STATUS_FAILED;
        return NULL;
    }
    /* The image takes over pixels and hands them to free_pixels when it is destroyed. Its row
       length covers the padding: 18 bytes for padded 6, even if the width is 5. */
    return gdk_pixbuf_new_from_data (pixels, GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                     (int) (padded * 3), free_pixels, NULL);
}

/* Reads an item's slice, decodes the full frame and cuts out the part that holds the picture.
   Returns a new image the caller unreferences, or NULL. */
GdkPixbuf *
itdb_thumb_ipod_item_to_pixbuf (Itdb_Device *device, const Itdb_Thumb_Ipod_Item *item,
                                gint32 *status)
{
    /* Tested first so that a missing format gets its own status, even if device is NULL as well. A
       NULL item falls through to the checks below. */
    if (item && !item->format)
    {
        g_warning (_("Unable to retrieve thumbnail (appears to be on iPod, but no image info "
                     "available): filename: '%s'\n"),
                   item->filename ? item->filename : "(null)");
        if (status)
            *status = ITDB_THUMB_STATUS_NO_FORMAT;
        return NULL;
    }
    CHECK_OR_FAIL (device);
    CHECK_OR_FAIL (item);
    CHECK_OR_FAIL (item->size != 0);

    guchar *bytes = get_pixel_data (device, item);
    if (!bytes)
    {
        if (status)
            *status = ITDB_THUMB_STATUS_FAILED;
        return NULL;
    }
    /* The decoder sets status itself on failure. The raw bytes can go right after, since the image
       has converted pixels of its own. */
    GdkPixbuf *full = itdb_thumb_pixels_to_pixbuf (item->format, bytes, item->size, status);
    g_free (bytes);
    if (!full)
        return NULL;

    const gint frame_w = gdk_pixbuf_get_width (full);
    const gint frame_h = gdk_pixbuf_get_height (full);
    /* Positive padding moves the start of the cut-out, negative padding doesn't; both shorten it.
       Width 140 with padding 6 gives x 6 and 134 columns, and with -6 it gives x 0 and again 134. */
    gint x = MAX (item->horizontal_padding, 0);
    gint y = MAX (item->vertical_padding, 0);
    gint crop_w = item->width - ABS (item->horizontal_padding);
    gint crop_h = item->height - ABS (item->vertical_padding);
    /* The recorded size may exceed the decoded frame, and a sub-image must lie fully inside its
       parent, so the excess is cut off. */
    if (x + crop_w > frame_w)
        crop_w = frame_w - x;
    if (y + crop_h > frame_h)
        crop_h = frame_h - y;

    GdkPixbuf *result = NULL;
    if (crop_w > 0 && crop_h > 0)
    {
        /* The sub-image shares the pixels of full. Copying it gives a compact image and lets the
           whole frame be released. */
        GdkPixbuf *part = gdk_pixbuf_new_subpixbuf (full, x, y, crop_w, crop_h);
        result = gdk_pixbuf_copy (part);
        g_object_unref (part);
    }
    g_object_unref (full);
    return result;
}

/* ------------------------------------------------------- sized conversions */

static gboolean
size_requested (gint width, gint height)
{
    /* A -1 or 0 in either dimension means the natural size; one given dimension alone is not
       enough to scale. */
    return width != -1 && height != -1 && width != 0 && height != 0;
}

/* Carries the wanted size to the loader's signal handler. It lives on the stack of
   load_memory_image, which is enough because the loader is released before that function returns. */
typedef struct
{
    gint width, height;
} RequestedSize;

/* Fits the image into the request keeping its proportions, as loading a
 * file at a size does. */
static void
fit_to_request (GdkPixbufLoader *loader, gint width, gint height, gpointer data)
{
    const RequestedSize *request = data;
    if (width <= 0 || height <= 0)
        return;
    /* The smaller ratio wins, so both sides fit: 200 x 100 into 50 x 50 gives scale 0.25 and 50 x
       25. Sides are rounded and kept at 1 or more, as 0 would suppress a very thin image. */
    gdouble scale = MIN ((gdouble) request->width / width, (gdouble) request->height / height);
    gint w = MAX ((gint) (width * scale + 0.5), 1);
    gint h = MAX ((gint) (height * scale + 0.5), 1);
    gdk_pixbuf_loader_set_size (loader, w, h);
}

/* Decodes an encoded image held in memory, scaled while loading if a size was requested. Returns a
   reference owned by the caller, or NULL if the data can't be decoded. */
static GdkPixbuf *
load_memory_image (const guchar *data, gsize len, gint width, gint height)
{
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new ();
    RequestedSize request = { width, height };
    /* Connected before the first write, because the loader emits size-prepared while it reads the
       image header. */
    if (size_requested (width, height))
        g_signal_connect (loader, "size-prepared", G_CALLBACK (fit_to_request), &request);
    GdkPixbuf *result = NULL;
    gboolean ok = gdk_pixbuf_loader_write (loader, data, len, NULL);
    /* close stands first in the condition so that it runs even after a failed write; a loader must
       be closed before its last reference is dropped. */
    if (gdk_pixbuf_loader_close (loader, NULL) && ok)
    {
        result = gdk_pixbuf_loader_get_pixbuf (loader);
        /* The loader owns the pixbuf, so a reference is taken before the loader is released. */
        if (result)
            g_object_ref (result);
    }
    g_object_unref (loader);
    return result;
}

/* Picks the smallest item that still covers the request, or else a large one. Starting from the
   first item, each further one is compared with the current choice. With squares of 56, 140 and
   320 and a request of 100 x 100, 56 gives way to 140, and 320 is then passed over as larger than
   needed. */
static const Itdb_Thumb_Ipod_Item *
choose_item (const GList *items, gint width, gint height)
{
    const gboolean requested = size_requested (width, height);
    const Itdb_Thumb_Ipod_Item *chosen = NULL;
    for (const GList *l = items; l; l = l->next)
    {
        const Itdb_Thumb_Ipod_Item *item = l->data;
        if (!item)
            continue;
        if (!chosen)
        {
            chosen = item;
            continue;
        }
        /* Without a requested size all three flags are FALSE, so the last branch applies and
           larger items win. */
        gboolean chosen_larger = requested && chosen->width > width && chosen->height > height;
        gboolean chosen_enough = requested && chosen->width >= width && chosen->height >= height;
        gboolean item_enough = requested && item->width >= width && item->height >= height;
        if (chosen_larger)
        {
            /* The choice exceeds the request on both sides, so a smaller item may replace it as
               long as it still covers the request. */
            if (item_enough && (item->width < chosen->width || item->height < chosen->height))
                chosen = item;
        }
        else if (!chosen_enough)
        {
            /* The choice is too small on some side. Being wider or taller suffices to replace it;
               a choice that covers the request with one side exact reaches neither branch and
               stays. */
            if (item->width > chosen->width || item->height > chosen->height)
                chosen = item;
        }
    }
    return chosen;
}

/* Converts a thumbnail of any of the handled kinds into an image. Proportions are kept except for
   an image already in memory, which is stretched to the exact size. The caller owns the returned
   reference; failures give NULL without details. */
GdkPixbuf *
itdb_thumb_to_pixbuf_at_size (Itdb_Device *device, Itdb_Thumb *thumb, gint width, gint height)
{
    g_return_val_if_fail (thumb, NULL);
    const gboolean requested = size_requested (width, height);

    switch (thumb->data_type)
    {
    case ITDB_THUMB_TYPE_FILE:
        if (!thumb->filename)
            return NULL;
        if (requested)
            return gdk_pixbuf_new_from_file_at_size (thumb->filename, width, height, NULL);
        return gdk_pixbuf_new_from_file (thumb->filename, NULL);
    case ITDB_THUMB_TYPE_MEMORY:
        if (!thumb->image_data)
            return NULL;
        return load_memory_image (thumb->image_data, thumb->image_data_len, width, height);
    case ITDB_THUMB_TYPE_PIXBUF:
        if (!thumb->pixbuf)
            return NULL;
        if (requested)
            return gdk_pixbuf_scale_simple (thumb->pixbuf, width, height, GDK_INTERP_BILINEAR);
        /* Returns the thumbnail's own image with one more reference and not a copy, so changing
           its pixels would change the thumbnail. */
        return g_object_ref (thumb->pixbuf);
    case ITDB_THUMB_TYPE_IPOD:
    {
        /* The device supplies the mount point for finding .ithmb files; the other kinds work
           without one. */
        g_return_val_if_fail (device, NULL);
        const Itdb_Thumb_Ipod_Item *item = choose_item (thumb->items, width, height);
        if (!item)
            return NULL;
        GdkPixbuf *image = itdb_thumb_ipod_item_to_pixbuf (device, item, NULL);
        if (!image || !requested || item->width <= 0 || item->height <= 0)
            return image;
        /* The scale comes from the item's recorded size but is applied to the cut-out. An item of
           140 x 140 cut to 134 x 134 and requested at 70 x 70 is scaled by 0.5 to 67 x 67. */
        gdouble scale = MIN ((gdouble) width / item->width, (gdouble) height / item->height);
        gint w = (gint) (gdk_pixbuf_get_width (image) * scale);
        gint h = (gint) (gdk_pixbuf_get_height (image) * scale);
        GdkPixbuf *scaled = NULL;
        /* The sides are rounded down here, so a very thin image can reach 0; the result is then
           NULL. */
        if (w > 0 && h > 0)
            scaled = gdk_pixbuf_scale_simple (image, w, h, GDK_INTERP_BILINEAR);
        g_object_unref (image);
        return scaled;
    }
    default:
        g_critical ("file %s: line %d (%s): should not be reached", __FILE__, __LINE__, G_STRFUNC);
        return NULL;
    }
}

/* Returns the images in natural size as a new list; the caller frees the list and unreferences the
   images. NULL means there was nothing to convert or that no conversion succeeded. */
GList *
itdb_thumb_to_pixbufs (Itdb_Device *device, Itdb_Thumb *thumb)
{
    g_return_val_if_fail (thumb, NULL);
    if (thumb->data_type == ITDB_THUMB_TYPE_IPOD)
    {
        GList *images = NULL;
        for (const GList *l = thumb->items; l; l = l->next)
        {
            if (!l->data)
                continue;
            /* An item that can't be read or decoded is left out and the others still come through.
               Because of the prepending, the images run opposite to the items. */
            GdkPixbuf *image = itdb_thumb_ipod_item_to_pixbuf (device, l->data, NULL);
            if (image)
                images = g_list_prepend (images, image);
        }
        return images;
    }
    /* The other kinds hold a single image; -1 for both sides asks for its natural size. */
    GdkPixbuf *image = itdb_thumb_to_pixbuf_at_size (device, thumb, -1, -1);
    return image ? g_list_append (NULL, image) : NULL;
}
