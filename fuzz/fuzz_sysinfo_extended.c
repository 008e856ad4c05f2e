/* Fuzzes the SysInfoExtended reader: XML text as the system-information
 * callback hands it over, and a file (binary or XML). */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <glib.h>

#include "itdb_sysinfo_extended.h"
#include "fuzz_util.h"

static void
consume (SysInfoIpodProperties *props)
{
    const GList *l;
    volatile guint32 sink = 0;    /* unsigned: sums of device values may wrap */

    if (props == NULL)
        return;
    (void) itdb_sysinfo_properties_get_serial_number (props);
    for (l = itdb_sysinfo_properties_get_cover_art_formats (props); l; l = l->next)
        sink += (guint32) ((const Itdb_ArtworkFormat *) l->data)->pixel_format;
    for (l = itdb_sysinfo_properties_get_photo_formats (props); l; l = l->next)
        sink += (guint32) ((const Itdb_ArtworkFormat *) l->data)->render_width;
    for (l = itdb_sysinfo_properties_get_chapter_image_formats (props); l; l = l->next)
        sink += (guint32) ((const Itdb_ArtworkFormat *) l->data)->row_bytes_alignment;
    (void) sink;
    itdb_sysinfo_properties_free (props);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    static gchar *path;
    FILE *file;

    if (path == NULL)
    {
        fuzz_quiet ();
        path = g_build_filename (fuzz_scratch_dir (), "SysInfoExtended", NULL);
    }

    consume (itdb_sysinfo_extended_parse_mem ((const char *) data, size, NULL));

    file = fopen (path, "wb");
    if (file != NULL)
    {
        if (size > 0)
            fwrite (data, 1, size, file);
        fclose (file);
        consume (itdb_sysinfo_extended_parse (path, NULL));
        g_unlink (path);
    }
    return 0;
}
