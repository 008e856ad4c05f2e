/* Shared by the artwork, photo and pixel fuzz targets: a scratch device
 * folder that lives for the whole run, described by each input's head. */
#ifndef ARTWORK_FUZZ_UTIL_H
#define ARTWORK_FUZZ_UTIL_H

#include <stdlib.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "device_fuzz_util.h"
#include "itdb_device.h"

static const gchar *fuzz_root;

/* Writes root/relative once, creating its folders. */
static inline void
fuzz_write (const gchar *relative, const void *data, gsize len)
{
    FuzzFile file;
    fuzz_file_init (&file, relative);
    fuzz_file_set (&file, data, len);
    g_free (file.path);
    g_free (file.data);
}

/* Makes the scratch device; its description comes with each input. */
static inline void
fuzz_setup (void)
{
    fuzz_root = fuzz_device_root ();
}

/* A thumbnail file of size patterned bytes at root/relative. */
static inline void
fuzz_write_pixels (const gchar *relative, gsize size, guint step)
{
    guchar *pixels = (guchar *) g_malloc (size);
    for (gsize i = 0; i < size; i++)
        pixels[i] = (guchar) (i * step);
    fuzz_write (relative, pixels, size);
    g_free (pixels);
}

/* The byte order an open finds for a database file that begins with data
 * in the scratch device, which has no other database: "mhfd" reversed is
 * big-endian, anything else little-endian. Set by the target, as the
 * detection lists the device's folders for it; an input whose head asks for
 * it gets the detection itself (0: found at the open). */
static inline guint
fuzz_byte_order (guint8 flags, const guint8 *data, gsize size)
{
    if (flags & FUZZ_DEVICE_DETECT_ORDER)
        return 0;
    return size >= 4 && memcmp (data, "dfhm", 4) == 0 ? ITDB_BYTE_ORDER_BIG_ENDIAN
                                                      : ITDB_BYTE_ORDER_LITTLE_ENDIAN;
}

#endif /* ARTWORK_FUZZ_UTIL_H */
