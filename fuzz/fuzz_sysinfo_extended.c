/* Fuzzes the SysInfoExtended reader. Built as fuzz_sysinfo_extended: XML
 * text as the system-information callback hands it over; built with
 * FUZZ_SYSINFO_FROM_FILE as fuzz_sysinfo_extended_file: a file (binary or
 * XML). */
#include <stddef.h>
#include <stdint.h>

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
    static gboolean initialised;

    if (!initialised)
    {
        fuzz_quiet ();
        initialised = TRUE;
    }
#ifdef FUZZ_SYSINFO_FROM_FILE
    static FuzzFile input;
    if (!input.path)
        fuzz_file_init (&input, "SysInfoExtended");
    fuzz_file_set (&input, data, size);
    consume (itdb_sysinfo_extended_parse (input.path, NULL));
#else
    consume (itdb_sysinfo_extended_parse_mem ((const char *) data, size, NULL));
#endif
    return 0;
}
