/* The device's self-description "SysInfoExtended", turned into a record of
 * named properties and its thumbnail formats. */
#ifndef ITDB_SYSINFO_EXTENDED_H
#define ITDB_SYSINFO_EXTENDED_H

#include <glib.h>
#include <glib-object.h>

#include "itdb_artwork_format.h"

/* Declares the record that holds a device's self-description and the functions that build, query,
   print and free it. A record comes from one of the two parse functions or straight from a
   dictionary value, and goes back through itdb_sysinfo_properties_free. In between the getters
   read it without changing it. What they return points into the record, so it must not be freed by
   the caller or used after the record is gone. */
G_BEGIN_DECLS

typedef struct _SysInfoIpodProperties SysInfoIpodProperties;

/* The layout is public, and the mapping table in the implementation refers to the members by
   offset and type. A member whose type changes needs its table entry changed too. */
struct _SysInfoIpodProperties
{
    /* Each list owns its Itdb_ArtworkFormat records. */
    GList *artwork_formats;
    /* NULL when the device listed no recognized format; the same holds for the other two lists. */
    GList *photo_formats;
    GList *chapter_image_formats;

    /* This and the other strings are owned by the record and are NULL when the key was missing or
       not a string. */
    gchar *build_id;
    gchar *connected_bus;
    /* Integers keep the low 32 bits of the 64-bit list value and are 0 when missing; booleans are
       FALSE when missing. */
    gint32 max_transfer_speed;
    gint32 family_id;
    gchar *product_type;
    gchar *firewire_guid;
    gchar *firewire_version;
    gboolean podcasts_supported;
    gchar *min_itunes_version;
    gboolean playlist_folders_supported;
    gchar *serial_number;
    gint32 updater_family_id;
    gchar *visible_build_id;
    gint32 oem_id;
    gint32 oem_u;
    gint32 db_version;
    gchar *min_build_id;
    gchar *language;
    gboolean voice_memos_supported;
    gint32 update_method;
    gint32 max_fw_blocks;
    gint32 fw_part_size;
    gboolean auto_reboot_after_firmware_update;
    gchar *volume_format;
    gboolean forced_disk_mode;
    gboolean bang_folder;
    gboolean corrupt_data_partition;
    gboolean corrupt_firmware_partition;
    gboolean can_flash_backlight;
    gboolean can_hibernate;
    gboolean came_with_cd;
    gboolean supports_sparse_artwork;
    gint32 max_thumb_file_size;
    gint32 ram;
    gint32 hotplug_state;
    gint32 battery_poll_interval;
    gboolean sort_fields_supported;
    gboolean vcard_with_jpeg_supported;
    gint32 max_file_size_in_gb;
    gint32 max_tracks;
    gint32 games_platform_id;
    gint32 games_platform_version;
    gint32 rental_clock_bias;
    gboolean sqlite_db;
    gint32 shadow_db_version;
};

/* Binary or XML file. */
SysInfoIpodProperties *itdb_sysinfo_extended_parse (const char *filename,
                                                    GError **error);
/* XML text, as the system-information callback returns it. */
SysInfoIpodProperties *itdb_sysinfo_extended_parse_mem (const char *xmlBuf,
                                                        gsize length,
                                                        GError **error);
/* Consumes the dictionary's mapped keys (they are removed from it). */
SysInfoIpodProperties *g_value_to_ipod_properties (GValue *value);

/* Also frees the format lists and strings; props must not be NULL. */
void itdb_sysinfo_properties_free (SysInfoIpodProperties *props);
/* Writes to standard output through g_print, meant for reading by eye. */
void itdb_sysinfo_properties_dump (SysInfoIpodProperties *props);

/* Strings and lists are borrowed from the record. */
const char *itdb_sysinfo_properties_get_serial_number (const SysInfoIpodProperties *props);
/* Taken from visible_build_id. */
const char *itdb_sysinfo_properties_get_firmware_version (const SysInfoIpodProperties *props);
const char *itdb_sysinfo_properties_get_firewire_id (const SysInfoIpodProperties *props);
/* The lists run opposite to the order in the device's own array. */
const GList *itdb_sysinfo_properties_get_cover_art_formats (const SysInfoIpodProperties *props);
const GList *itdb_sysinfo_properties_get_photo_formats (const SysInfoIpodProperties *props);
const GList *itdb_sysinfo_properties_get_chapter_image_formats (const SysInfoIpodProperties *props);
gboolean itdb_sysinfo_properties_supports_sparse_artwork (const SysInfoIpodProperties *props);
gboolean itdb_sysinfo_properties_supports_podcast (const SysInfoIpodProperties *props);
gboolean itdb_sysinfo_properties_supports_sqlite (const SysInfoIpodProperties *props);
/* The three integer getters return 0 for a NULL record as well as for a missing key. */
gint itdb_sysinfo_properties_get_family_id (const SysInfoIpodProperties *props);
gint itdb_sysinfo_properties_get_db_version (const SysInfoIpodProperties *props);
gint itdb_sysinfo_properties_get_shadow_db_version (const SysInfoIpodProperties *props);

G_END_DECLS

#endif /* ITDB_SYSINFO_EXTENDED_H */
