/* Shared by the artwork, photo and pixel fuzz targets: a scratch device
 * folder that lives for the whole run. */
#ifndef ARTWORK_FUZZ_UTIL_H
#define ARTWORK_FUZZ_UTIL_H

#include <stdlib.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "fuzz_util.h"
#include "itdb_device.h"

static const gchar *fuzz_root;

/* Writes root/relative once, creating its folders. */
static void
fuzz_write (const gchar *relative, const void *data, gsize len)
{
    FuzzFile file;
    fuzz_file_init (&file, relative);
    fuzz_file_set (&file, data, len);
    g_free (file.path);
    g_free (file.data);
}

/* Makes the scratch device with a SysInfo naming model. */
static void
fuzz_setup (const gchar *model)
{
    fuzz_quiet ();
    fuzz_root = fuzz_scratch_dir ();
    gchar *sysinfo = g_strdup_printf ("ModelNumStr: %s\n", model);
    fuzz_write ("iPod_Control/Device/SysInfo", sysinfo, strlen (sysinfo));
    g_free (sysinfo);
}

/* The byte order an open finds for a database file that begins with data
 * in the scratch device, which has no other database: "mhfd" reversed is
 * big-endian, anything else little-endian. Set by the target, as the
 * detection would list the device's folders for it on every run. */
static inline guint
fuzz_byte_order (const guint8 *data, gsize size)
{
    return size >= 4 && memcmp (data, "dfhm", 4) == 0 ? ITDB_BYTE_ORDER_BIG_ENDIAN
                                                      : ITDB_BYTE_ORDER_LITTLE_ENDIAN;
}

#endif /* ARTWORK_FUZZ_UTIL_H */
