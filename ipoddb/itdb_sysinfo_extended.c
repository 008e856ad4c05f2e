/* SysInfoExtended: the device's own description of itself (identity,
 * capabilities, thumbnail formats), read from its property-list tree. */
#include "itdb_sysinfo_extended.h"

#include <string.h>

#include "itdb_plist.h"

/* Turns a parsed property-list dictionary into a SysInfoIpodProperties record, driven by tables
   that pair a key with a value type and a field offset. Both parse entry points hand their tree to
   properties_from_tree, which builds the record through g_value_to_ipod_properties and then
   releases the tree. The thumbnail lists are built first by parse_formats, then dict_to_struct
   fills the plain fields. The same tables later drive dumping and the freeing of strings, so a
   field's entry governs its whole life. The record copies what it keeps and shares nothing with
   the tree, and the getters lend out its contents until itdb_sysinfo_properties_free. */
typedef struct
{
    /* Key in the dictionary; a NULL name ends a table, which is how the loops below know where to
       stop. */
    const char *name;
    /* Selects how the field is written, printed and freed. It must agree with the C type at
       offset, because the field is reached through a cast that the compiler can't check. */
    GType type;
    /* Byte offset inside one particular struct, so a table may be used with that record type
       alone. */
    glong offset;
} DictFieldMapping;

/* Fields of SysInfoIpodProperties. The three format lists are absent because they need parsing of
   their own. A string field set elsewhere but missing here would leak, since free_struct_strings
   finds the strings through this table. */
static const DictFieldMapping sysinfo_ipod_properties_fields_mapping[] = {
    { "BuildID", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, build_id) },
    { "ConnectedBus", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, connected_bus) },
    { "MaxTransferSpeed", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, max_transfer_speed) },
    { "FamilyID", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, family_id) },
    { "ProductType", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, product_type) },
    { "FireWireGUID", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, firewire_guid) },
    { "FireWireVersion", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, firewire_version) },
    { "PodcastsSupported", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, podcasts_supported) },
    { "MinITunesVersion", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, min_itunes_version) },
    { "PlaylistFoldersSupported", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, playlist_folders_supported) },
    { "SerialNumber", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, serial_number) },
    { "UpdaterFamilyID", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, updater_family_id) },
    { "VisibleBuildID", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, visible_build_id) },
    { "OEMID", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, oem_id) },
    { "OEMU", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, oem_u) },
    { "DBVersion", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, db_version) },
    { "MinBuildID", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, min_build_id) },
    { "Language", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, language) },
    { "VoiceMemosSupported", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, voice_memos_supported) },
    { "UpdateMethod", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, update_method) },
    { "MaxFWBlocks", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, max_fw_blocks) },
    { "FWPartSize", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, fw_part_size) },
    { "AutoRebootAfterFirmwareUpdate", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, auto_reboot_after_firmware_update) },
    { "VolumeFormat", G_TYPE_STRING, G_STRUCT_OFFSET (SysInfoIpodProperties, volume_format) },
    { "ForcedDiskMode", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, forced_disk_mode) },
    { "BangFolder", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, bang_folder) },
    { "CorruptDataPartition", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, corrupt_data_partition) },
    { "CorruptFirmwarePartition", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, corrupt_firmware_partition) },
    { "CanFlashBacklight", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, can_flash_backlight) },
    { "CanHibernate", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, can_hibernate) },
    { "CameWithCD", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, came_with_cd) },
    { "SupportsSparseArtwork", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, supports_sparse_artwork) },
    { "MaxThumbFileSize", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, max_thumb_file_size) },
    { "RAM", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, ram) },
    { "HotPlugState", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, hotplug_state) },
    { "BatteryPollInterval", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, battery_poll_interval) },
    { "SortFieldsSupported", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, sort_fields_supported) },
    { "vCardWithJPEGSupported", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, vcard_with_jpeg_supported) },
    { "MaxFileSizeInGB", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, max_file_size_in_gb) },
    { "MaxTracks", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, max_tracks) },
    { "GamesPlatformID", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, games_platform_id) },
    { "GamesPlatformVersion", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, games_platform_version) },
    { "RentalClockBias", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, rental_clock_bias) },
    { "SQLiteDB", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (SysInfoIpodProperties, sqlite_db) },
    { "ShadowDBVersion", G_TYPE_INT, G_STRUCT_OFFSET (SysInfoIpodProperties, shadow_db_version) },
    { NULL, G_TYPE_NONE, 0 }
};

/* Plain fields of one thumbnail format. PixelFormat, PixelOrder, BackColor and AlignRowBytes need
   conversion and are handled in g_value_to_image_format. The records are released with a bare
   g_free, so a G_TYPE_STRING entry added here would need a matching change in
   itdb_sysinfo_properties_free. */
static const DictFieldMapping sysinfo_image_format_fields_mapping[] = {
    { "FormatId", G_TYPE_INT, G_STRUCT_OFFSET (Itdb_ArtworkFormat, format_id) },
    { "DisplayWidth", G_TYPE_INT, G_STRUCT_OFFSET (Itdb_ArtworkFormat, display_width) },
    { "RenderWidth", G_TYPE_INT, G_STRUCT_OFFSET (Itdb_ArtworkFormat, render_width) },
    { "RenderHeight", G_TYPE_INT, G_STRUCT_OFFSET (Itdb_ArtworkFormat, render_height) },
    { "Interlaced", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (Itdb_ArtworkFormat, interlaced) },
    { "Crop", G_TYPE_BOOLEAN, G_STRUCT_OFFSET (Itdb_ArtworkFormat, crop) },
    { "Rotation", G_TYPE_INT, G_STRUCT_OFFSET (Itdb_ArtworkFormat, rotation) },
    { "ColorAdjustment", G_TYPE_INT, G_STRUCT_OFFSET (Itdb_ArtworkFormat, color_adjustment) },
    { "GammaAdjustment", G_TYPE_DOUBLE, G_STRUCT_OFFSET (Itdb_ArtworkFormat, gamma_adjustment) },
    { "AssociatedFormat", G_TYPE_INT, G_STRUCT_OFFSET (Itdb_ArtworkFormat, associated_format) },
    { "RowBytesAlignment", G_TYPE_INT, G_STRUCT_OFFSET (Itdb_ArtworkFormat, row_bytes_alignment) },
    { NULL, G_TYPE_NONE, 0 }
};

/* Looks up the value stored under key, or NULL. */
static GValue *
dict_lookup (GHashTable *dict, const char *key)
{
    return g_hash_table_lookup (dict, key);
}

/* Fills the mapped fields of record and removes their keys from dict. A key that is missing or
   holds another type resets its field to FALSE, 0, 0.0 or NULL, so the record can't tell "absent"
   from "zero". Fields must be initialized beforehand, because an existing string is freed before
   it is replaced. */
static void
dict_to_struct (GHashTable *dict, const DictFieldMapping *mapping,
                void *record)
{
    const DictFieldMapping *it = mapping;

    g_return_if_fail (it != NULL);
    for (; it->name != NULL; it++)
    {
        /* The value still belongs to dict and is used just until the key is removed at the end of
           this round. */
        GValue *value = dict_lookup (dict, it->name);
        gpointer field = G_STRUCT_MEMBER_P (record, it->offset);

        /* The GType constants are compared in an if chain, as G_TYPE_BOOLEAN and its kin are cast
           expressions. The integer case drops the upper half: 4294967301 (0x100000005) is stored
           as 5, and 4294967295 as -1. */
        if (it->type == G_TYPE_BOOLEAN)
            *(gboolean *) field = (value != NULL && G_VALUE_HOLDS_BOOLEAN (value))
                ? g_value_get_boolean (value) : FALSE;
        else if (it->type == G_TYPE_INT)
        {
            /* Lists hold 64-bit integers; the record keeps the low 32 bits. */
            guint32 low = (value != NULL && G_VALUE_HOLDS_INT64 (value))
                ? (guint32) (guint64) g_value_get_int64 (value) : 0;
            *(gint32 *) field = (gint32) low;
        }
        else if (it->type == G_TYPE_DOUBLE)
            *(gdouble *) field = (value != NULL && G_VALUE_HOLDS_DOUBLE (value))
                ? g_value_get_double (value) : 0.0;
        else if (it->type == G_TYPE_STRING)
        {
            /* Drops a string left from an earlier fill; on a record fresh from g_new0 this is
               g_free (NULL), which does nothing. */
            g_free (*(gchar **) field);
            *(gchar **) field = (value != NULL && G_VALUE_HOLDS_STRING (value))
                ? g_value_dup_string (value) : NULL;
        }
        /* Comes after the field is written, since removal may release the value. The key goes even
           when its value had the wrong type, so what stays in dict is what no table names. */
        g_hash_table_remove (dict, it->name);
    }
}

/* Releases the strings that dict_to_struct duplicated, found through the same table. The record
   itself and its non-string fields are left alone. */
static void
free_struct_strings (const DictFieldMapping *mapping, void *record)
{
    const DictFieldMapping *it;

    for (it = mapping; it->name != NULL; it++)
        if (it->type == G_TYPE_STRING)
        {
            /* The field is itself a gchar pointer, so its address is needed to clear it after the
               free. */
            gchar **field = G_STRUCT_MEMBER_P (record, it->offset);
            g_free (*field);
            *field = NULL;
        }
}

/* Prints the mapped fields as "name: value" lines in table order, under the property-list key and
   not the C field name. */
static void
dump_struct (const DictFieldMapping *mapping, const void *record)
{
    const DictFieldMapping *it;

    for (it = mapping; it->name != NULL; it++)
    {
        /* The NULL test on strings below matters because passing NULL to %s is undefined in C.
           Integers print signed, so a stored 0xFFFFFFFF shows as -1. */
        gconstpointer field = G_STRUCT_MEMBER_P (record, it->offset);

        if (it->type == G_TYPE_STRING)
            g_print ("%s: %s\n", it->name,
                     *(gchar * const *) field ? *(gchar * const *) field : "(null)");
        else if (it->type == G_TYPE_BOOLEAN)
            g_print ("%s: %s\n", it->name,
                     *(const gboolean *) field ? "true" : "false");
        else if (it->type == G_TYPE_INT)
            g_print ("%s: %d\n", it->name, *(const gint32 *) field);
        else if (it->type == G_TYPE_DOUBLE)
            g_print ("%s: %f\n", it->name, *(const gdouble *) field);
    }
}

/* Translates the PixelFormat text into a THUMB_FORMAT_ code, or -1 for a text not listed. The
   comparison is exact, so "4c353635" in lower case is not recognized although "4C353635" is. */
static gint32
pixel_format_code (const char *text, gboolean has_pixel_order)
{
    if (strcmp (text, "32767579") == 0)
        return THUMB_FORMAT_UYVY_BE;
    if (strcmp (text, "42353635") == 0)
        return THUMB_FORMAT_RGB565_BE;
    if (strcmp (text, "4C353635") == 0)
        return THUMB_FORMAT_RGB565_LE;
    if (strcmp (text, "79343230") == 0)
        return THUMB_FORMAT_I420_LE;
    /* The one text with two meanings: with a PixelOrder key present it selects the REC_ layout,
       whose pixels are stored in quadrants and not row by row. */
    if (strcmp (text, "4C353535") == 0)
        return has_pixel_order ? THUMB_FORMAT_REC_RGB555_LE : THUMB_FORMAT_RGB555_LE;
    return -1;
}

/* Builds one format record from an array element, or returns NULL when PixelFormat is missing, not
   a string or unknown. These tests come before the allocation and before the first removal, so a
   rejected element leaves nothing to free and its dictionary unchanged. The caller owns the
   result. */
static Itdb_ArtworkFormat *
g_value_to_image_format (GValue *value)
{
    GHashTable *dict = g_value_get_boxed (value);
    Itdb_ArtworkFormat *format;
    GValue *pixel;
    GValue *back_color;
    GValue *align;
    gint32 code;

    if (dict == NULL)
        return NULL;
    pixel = dict_lookup (dict, "PixelFormat");
    if (pixel == NULL || !G_VALUE_HOLDS_STRING (pixel)
        || g_value_get_string (pixel) == NULL)
        return NULL;
    /* The mere presence of PixelOrder counts; its value is not looked at. */
    code = pixel_format_code (g_value_get_string (pixel),
                              dict_lookup (dict, "PixelOrder") != NULL);
    if (code < 0)
        return NULL;

    format = g_new0 (Itdb_ArtworkFormat, 1);
    format->pixel_format = code;
    /* The text borrowed from pixel has been translated by now, so the entry can go; pixel must not
       be used after this. */
    g_hash_table_remove (dict, "PixelFormat");
    g_hash_table_remove (dict, "PixelOrder");

    memset (format->back_color, 0, sizeof format->back_color);
    back_color = dict_lookup (dict, "BackColor");
    if (back_color != NULL && G_VALUE_HOLDS_STRING (back_color)
        && g_value_get_string (back_color) != NULL)
    {
        /* Read as hexadecimal and cut to 32 bits. Text without leading hex digits gives 0. */
        guint32 rgba = (guint32) g_ascii_strtoull (g_value_get_string (back_color),
                                                   NULL, 16);
        /* The bytes are split from the top down: "FF8040C0" becomes 255, 128, 64, 192. Without a
           usable BackColor the four bytes stay 0. */
        format->back_color[0] = (rgba >> 24) & 0xFF;
        format->back_color[1] = (rgba >> 16) & 0xFF;
        format->back_color[2] = (rgba >> 8) & 0xFF;
        format->back_color[3] = rgba & 0xFF;
        g_hash_table_remove (dict, "BackColor");
    }

    /* Must run before the AlignRowBytes step, because it sets row_bytes_alignment, to 0 if the key
       is missing, and would wipe a default chosen earlier. */
    dict_to_struct (dict, sysinfo_image_format_fields_mapping, format);

    /* The boolean AlignRowBytes supplies an alignment of 4 when no explicit one was given. With
       RowBytesAlignment 16 and AlignRowBytes true, 16 stays. */
    align = dict_lookup (dict, "AlignRowBytes");
    if (align != NULL && G_VALUE_HOLDS_BOOLEAN (align)
        && g_value_get_boolean (align) && format->row_bytes_alignment == 0)
        format->row_bytes_alignment = 4;
    return format;
}

/* The formats come out in the reverse of the array's order. */
static GList *
parse_one_formats_list (GHashTable *dict, const char *key)
{
    GValue *value = dict_lookup (dict, key);
    GArray *array;
    GList *formats = NULL;
    guint i;

    /* The same result as for an array without usable formats, which is what lets parse_formats
       fall back on either. */
    if (value == NULL || !G_VALUE_HOLDS (value, G_TYPE_ARRAY))
        return NULL;
    array = g_value_get_boxed (value);
    /* A boxed value may hold NULL; the test in the loop condition then yields an empty list. */
    for (i = 0; array != NULL && i < array->len; i++)
    {
        GValue *element = &g_array_index (array, GValue, i);
        Itdb_ArtworkFormat *format;

        /* Elements that are no dictionary, and below those with an unknown pixel format, are
           skipped without giving up the rest of the array. */
        if (!G_VALUE_HOLDS (element, G_TYPE_HASH_TABLE))
            continue;
        format = g_value_to_image_format (element);
        if (format != NULL)
            formats = g_list_prepend (formats, format);
    }
    /* Done after the loop because removing the key may release the array that the elements live
       in. The new records don't point into it. */
    g_hash_table_remove (dict, key);
    return formats;
}

/* Reads the formats under key and turns to fallback_key if that gave none, whether the key was
   missing or none of its formats was recognized. The two lists are not merged, and a fallback key
   that wasn't needed stays in the dictionary. */
static GList *
parse_formats (GHashTable *dict, const char *key, const char *fallback_key)
{
    GList *formats = parse_one_formats_list (dict, key);

    if (formats == NULL)
        formats = parse_one_formats_list (dict, fallback_key);
    return formats;
}

/* Builds the record from a dictionary value. Returns NULL if the value holds another type, which
   GLib logs, or holds no dictionary. The caller frees the result with itdb_sysinfo_properties_free
   and keeps ownership of value. */
SysInfoIpodProperties *
g_value_to_ipod_properties (GValue *value)
{
    GHashTable *dict;
    SysInfoIpodProperties *props;

    g_return_val_if_fail (G_VALUE_HOLDS (value, G_TYPE_HASH_TABLE), NULL);
    dict = g_value_get_boxed (value);
    if (dict == NULL)
        return NULL;

    /* Zeroed memory is required: dict_to_struct frees the old content of the string fields before
       it sets them. */
    props = g_new0 (SysInfoIpodProperties, 1);
    props->artwork_formats = parse_formats (dict, "AlbumArt", "AlbumArt2");
    props->photo_formats = parse_formats (dict, "ImageSpecifications",
                                          "ImageSpecifications2");
    props->chapter_image_formats = parse_formats (dict, "ChapterImageSpecs",
                                                  "ChapterImageSpecs2");
    dict_to_struct (dict, sysinfo_ipod_properties_fields_mapping, props);
    return props;
}

/* Shared end of both parse functions: takes ownership of root and frees it whether or not a record
   could be made. A NULL root, meaning the parser gave no tree, is passed on as NULL. */
static SysInfoIpodProperties *
properties_from_tree (GValue *root)
{
    SysInfoIpodProperties *props;

    if (root == NULL)
        return NULL;
    props = g_value_to_ipod_properties (root);
    /* Unsetting releases the dictionary held by the value, and g_free the GValue itself. The
       record outlives both because its strings were duplicated. */
    g_value_unset (root);
    g_free (root);
    return props;
}

/* The error is filled by the property-list reader at most. A tree whose root is no dictionary
   gives NULL without an error from here, so test the result and not just the error. */
SysInfoIpodProperties *
itdb_sysinfo_extended_parse (const char *filename, GError **error)
{
    g_return_val_if_fail (filename != NULL, NULL);
    return properties_from_tree (itdb_plist_parse_from_file (filename, error));
}

/* Same path as the file variant, starting from text in memory. The buffer isn't freed here and the
   record doesn't point into it. */
SysInfoIpodProperties *
itdb_sysinfo_extended_parse_mem (const char *xmlBuf, gsize length,
                                 GError **error)
{
    g_return_val_if_fail (xmlBuf != NULL, NULL);
    return properties_from_tree (itdb_plist_parse_xml (xmlBuf, length, error));
}

/* Frees the record with its lists and strings, which ends the life of whatever the getters lent
   out. NULL is refused with a logged critical, unlike in g_free. */
void
itdb_sysinfo_properties_free (SysInfoIpodProperties *props)
{
    g_return_if_fail (props != NULL);
    g_list_free_full (props->artwork_formats, g_free);
    g_list_free_full (props->photo_formats, g_free);
    g_list_free_full (props->chapter_image_formats, g_free);
    /* Needs the record still allocated, so it comes before the final g_free. */
    free_struct_strings (sysinfo_ipod_properties_fields_mapping, props);
    g_free (props);
}

/* Adds the PixelFormat line by hand because the mapping table has no entry for it. What is printed
   is the numeric THUMB_FORMAT_ code, not the text from the property list. */
static void
dump_formats (const GList *formats)
{
    const GList *it;

    for (it = formats; it != NULL; it = it->next)
    {
        const Itdb_ArtworkFormat *format = it->data;

        dump_struct (sysinfo_image_format_fields_mapping, format);
        g_print ("PixelFormat: %d\n", format->pixel_format);
    }
}

/* Prints the plain properties, then the cover, photo and chapter formats in that order with no
   heading between the groups. */
void
itdb_sysinfo_properties_dump (SysInfoIpodProperties *props)
{
    g_return_if_fail (props != NULL);
    dump_struct (sysinfo_ipod_properties_fields_mapping, props);
    dump_formats (props->artwork_formats);
    dump_formats (props->photo_formats);
    dump_formats (props->chapter_image_formats);
}

const char *
itdb_sysinfo_properties_get_serial_number (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, NULL);
    return props->serial_number;
}

/* Returns the VisibleBuildID string, not BuildID or MinBuildID. NULL if the device gave none. */
const char *
itdb_sysinfo_properties_get_firmware_version (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, NULL);
    return props->visible_build_id;
}

/* Returns FireWireGUID as the text found in the property list, with no conversion to a number. */
const char *
itdb_sysinfo_properties_get_firewire_id (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, NULL);
    return props->firewire_guid;
}

/* From "AlbumArt", or "AlbumArt2" if that gave no format. NULL is an empty list, not necessarily a
   failure. */
const GList *
itdb_sysinfo_properties_get_cover_art_formats (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, NULL);
    return props->artwork_formats;
}

/* From "ImageSpecifications", with "ImageSpecifications2" as the fallback. */
const GList *
itdb_sysinfo_properties_get_photo_formats (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, NULL);
    return props->photo_formats;
}

/* From "ChapterImageSpecs", with "ChapterImageSpecs2" as the fallback. */
const GList *
itdb_sysinfo_properties_get_chapter_image_formats (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, NULL);
    return props->chapter_image_formats;
}

/* FALSE here and in the next two functions also covers a key that was missing or not a boolean. */
gboolean
itdb_sysinfo_properties_supports_sparse_artwork (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, FALSE);
    return props->supports_sparse_artwork;
}

gboolean
itdb_sysinfo_properties_supports_podcast (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, FALSE);
    return props->podcasts_supported;
}

gboolean
itdb_sysinfo_properties_supports_sqlite (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, FALSE);
    return props->sqlite_db;
}

/* 0 also stands for a missing FamilyID or a NULL record, so it can't be taken as a reported
   family. */
gint
itdb_sysinfo_properties_get_family_id (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, 0);
    return props->family_id;
}

/* DBVersion; 0 if the device didn't report it. */
gint
itdb_sysinfo_properties_get_db_version (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, 0);
    return props->db_version;
}

/* ShadowDBVersion, a separate key from DBVersion; 0 again if it is missing. */
gint
itdb_sysinfo_properties_get_shadow_db_version (const SysInfoIpodProperties *props)
{
    g_return_val_if_fail (props != NULL, 0);
    return props->shadow_db_version;
}
