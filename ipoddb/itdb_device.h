/* The device a database came from: its description (SysInfo, SysInfoExtended),
 * the model tables, capabilities, thumbnail formats and storage. */
#ifndef ITDB_DEVICE_H
#define ITDB_DEVICE_H

#include <glib.h>

#include "itdb_errors.h"

G_BEGIN_DECLS

typedef struct _Itdb_Device Itdb_Device;
typedef struct _Itdb_IpodInfo Itdb_IpodInfo;
typedef struct _Itdb_ArtworkFormat Itdb_ArtworkFormat;
typedef struct _SysInfoIpodProperties SysInfoIpodProperties;

/* Model codes: index into the model names. */
typedef enum
{
    ITDB_IPOD_MODEL_INVALID = 0,
    ITDB_IPOD_MODEL_UNKNOWN = 1,
    ITDB_IPOD_MODEL_COLOR = 2,
    ITDB_IPOD_MODEL_COLOR_U2 = 3,
    ITDB_IPOD_MODEL_REGULAR = 4,
    ITDB_IPOD_MODEL_REGULAR_U2 = 5,
    ITDB_IPOD_MODEL_MINI = 6,
    ITDB_IPOD_MODEL_MINI_BLUE = 7,
    ITDB_IPOD_MODEL_MINI_PINK = 8,
    ITDB_IPOD_MODEL_MINI_GREEN = 9,
    ITDB_IPOD_MODEL_MINI_GOLD = 10,
    ITDB_IPOD_MODEL_SHUFFLE = 11,
    ITDB_IPOD_MODEL_NANO_WHITE = 12,
    ITDB_IPOD_MODEL_NANO_BLACK = 13,
    ITDB_IPOD_MODEL_VIDEO_WHITE = 14,
    ITDB_IPOD_MODEL_VIDEO_BLACK = 15,
    ITDB_IPOD_MODEL_MOBILE_1 = 16,
    ITDB_IPOD_MODEL_VIDEO_U2 = 17,
    ITDB_IPOD_MODEL_NANO_SILVER = 18,
    ITDB_IPOD_MODEL_NANO_BLUE = 19,
    ITDB_IPOD_MODEL_NANO_GREEN = 20,
    ITDB_IPOD_MODEL_NANO_PINK = 21,
    ITDB_IPOD_MODEL_NANO_RED = 22,
    ITDB_IPOD_MODEL_NANO_YELLOW = 23,
    ITDB_IPOD_MODEL_NANO_PURPLE = 24,
    ITDB_IPOD_MODEL_NANO_ORANGE = 25,
    ITDB_IPOD_MODEL_IPHONE_1 = 26,
    ITDB_IPOD_MODEL_SHUFFLE_SILVER = 27,
    ITDB_IPOD_MODEL_SHUFFLE_PINK = 28,
    ITDB_IPOD_MODEL_SHUFFLE_BLUE = 29,
    ITDB_IPOD_MODEL_SHUFFLE_GREEN = 30,
    ITDB_IPOD_MODEL_SHUFFLE_ORANGE = 31,
    ITDB_IPOD_MODEL_SHUFFLE_PURPLE = 32,
    ITDB_IPOD_MODEL_SHUFFLE_RED = 33,
    ITDB_IPOD_MODEL_CLASSIC_SILVER = 34,
    ITDB_IPOD_MODEL_CLASSIC_BLACK = 35,
    ITDB_IPOD_MODEL_TOUCH_SILVER = 36,
    ITDB_IPOD_MODEL_SHUFFLE_BLACK = 37,
    ITDB_IPOD_MODEL_IPHONE_WHITE = 38,
    ITDB_IPOD_MODEL_IPHONE_BLACK = 39,
    ITDB_IPOD_MODEL_SHUFFLE_GOLD = 40,
    ITDB_IPOD_MODEL_SHUFFLE_STAINLESS = 41,
    ITDB_IPOD_MODEL_IPAD = 42
} Itdb_IpodModel;

#define ITDB_IPOD_MODEL_COUNT 43

/* Generation codes: index into the generation names. */
typedef enum
{
    ITDB_IPOD_GENERATION_UNKNOWN = 0,
    ITDB_IPOD_GENERATION_FIRST = 1,
    ITDB_IPOD_GENERATION_SECOND = 2,
    ITDB_IPOD_GENERATION_THIRD = 3,
    ITDB_IPOD_GENERATION_FOURTH = 4,
    ITDB_IPOD_GENERATION_PHOTO = 5,
    ITDB_IPOD_GENERATION_MOBILE = 6,
    ITDB_IPOD_GENERATION_MINI_1 = 7,
    ITDB_IPOD_GENERATION_MINI_2 = 8,
    ITDB_IPOD_GENERATION_SHUFFLE_1 = 9,
    ITDB_IPOD_GENERATION_SHUFFLE_2 = 10,
    ITDB_IPOD_GENERATION_SHUFFLE_3 = 11,
    ITDB_IPOD_GENERATION_NANO_1 = 12,
    ITDB_IPOD_GENERATION_NANO_2 = 13,
    ITDB_IPOD_GENERATION_NANO_3 = 14,
    ITDB_IPOD_GENERATION_NANO_4 = 15,
    ITDB_IPOD_GENERATION_VIDEO_1 = 16,
    ITDB_IPOD_GENERATION_VIDEO_2 = 17,
    ITDB_IPOD_GENERATION_CLASSIC_1 = 18,
    ITDB_IPOD_GENERATION_CLASSIC_2 = 19,
    ITDB_IPOD_GENERATION_TOUCH_1 = 20,
    ITDB_IPOD_GENERATION_IPHONE_1 = 21,
    ITDB_IPOD_GENERATION_SHUFFLE_4 = 22,
    ITDB_IPOD_GENERATION_TOUCH_2 = 23,
    ITDB_IPOD_GENERATION_IPHONE_2 = 24,
    ITDB_IPOD_GENERATION_IPHONE_3 = 25,
    ITDB_IPOD_GENERATION_CLASSIC_3 = 26,
    ITDB_IPOD_GENERATION_NANO_5 = 27,
    ITDB_IPOD_GENERATION_TOUCH_3 = 28,
    ITDB_IPOD_GENERATION_IPAD_1 = 29,
    ITDB_IPOD_GENERATION_IPHONE_4 = 30,
    ITDB_IPOD_GENERATION_TOUCH_4 = 31,
    ITDB_IPOD_GENERATION_NANO_6 = 32
} Itdb_IpodGeneration;

#define ITDB_IPOD_GENERATION_COUNT 33

/* Signature scheme of the device's database. */
typedef enum
{
    ITDB_CHECKSUM_UNKNOWN = -1,
    ITDB_CHECKSUM_NONE = 0,
    ITDB_CHECKSUM_HASH58 = 1,
    ITDB_CHECKSUM_HASH72 = 2,
    ITDB_CHECKSUM_HASHAB = 3
} ItdbChecksumType;

/* Kinds of thumbnail formats (itdb_device_get_model_artwork_formats). */
typedef enum
{
    ITDB_ARTWORK_KIND_COVER_ART = 0,
    ITDB_ARTWORK_KIND_PHOTO = 1,
    ITDB_ARTWORK_KIND_CHAPTER_IMAGE = 2
} ItdbArtworkKind;

/* byte_order values */
#define ITDB_BYTE_ORDER_LITTLE_ENDIAN 1234
#define ITDB_BYTE_ORDER_BIG_ENDIAN 4321

/* One row of the model table (constant data). */
struct _Itdb_IpodInfo
{
    const gchar *model_number;       /* "8513", "A450", "iPhone1" */
    double capacity;                 /* GB; -1 for the generic rows */
    Itdb_IpodModel ipod_model;
    Itdb_IpodGeneration ipod_generation;
    guint musicdirs;                 /* number of "Fnn" music folders */
    gint32 reserved_int1;
    gint32 reserved_int2;
    gpointer reserved1;
    gpointer reserved2;
};

struct _Itdb_Device
{
    gchar *mountpoint;                       /* owned; mount point or mirror folder */
    gint musicdirs;                          /* 0 = not yet counted */
    guint byte_order;                        /* 0 unknown, 1234 or 4321 */
    GHashTable *sysinfo;                     /* "SysInfo" key -> value, both owned */
    SysInfoIpodProperties *sysinfo_extended; /* owned, or NULL */
    gboolean sysinfo_changed;                /* an entry was set since the last read/write */
    gint timezone_shift;                     /* seconds east of UTC */
    /* Borrowed from the caller, who keeps them alive until the database is freed. */
    const gchar *serial_number;
    const gchar *fallback_model;             /* "xiPhone1", "xiPad1", "xiTouch1" */
    const gchar *model_number;
    const gchar *sysinfo_key;                /* key for GetExtSysInfo */
};

/* The program's system-information callback, registered at start-up (null
 * unregisters): copies a disk-mode iPod's device description (XML,
 * NUL-terminated) into buffer; 1 on success. Without one a device folder
 * without a SysInfoExtended file has no description. */
typedef int (*ItdbExtSysInfoFunc) (const char *mountpoint, const char *key, char *buffer,
                                   unsigned long size);
void itdb_set_ext_sysinfo_func (ItdbExtSysInfoFunc func);
ItdbExtSysInfoFunc itdb_get_ext_sysinfo_func (void);

/* Record and mount point */
Itdb_Device *itdb_device_new (void);
void itdb_device_free (Itdb_Device *device);
void itdb_device_set_mountpoint (Itdb_Device *device, const gchar *mountpoint);

/* SysInfo */
gboolean itdb_device_read_sysinfo (Itdb_Device *device);
void itdb_device_set_sysinfo (Itdb_Device *device, const gchar *field, const gchar *value);
gchar *itdb_device_get_sysinfo (const Itdb_Device *device, const gchar *field);
gboolean itdb_device_write_sysinfo (Itdb_Device *device, GError **error);

/* Model */
const Itdb_IpodInfo *itdb_device_get_ipod_info (const Itdb_Device *device);
const Itdb_IpodInfo *itdb_ipod_info_from_serial (const gchar *serial);
const Itdb_IpodInfo *get_ipod_info_from_model_number (const gchar *model_number);
const gchar *itdb_ipod_model_name (Itdb_IpodModel model);
const gchar *itdb_ipod_generation_name (Itdb_IpodGeneration generation);
/* The whole model table, from its first row "8513"; ends with a row whose
 * model_number is NULL. */
const Itdb_IpodInfo *itdb_info_get_ipod_info_table (void);

/* Capabilities */
gboolean itdb_device_supports_video (const Itdb_Device *device);
gboolean itdb_device_supports_photo (const Itdb_Device *device);
gboolean itdb_device_supports_artwork (const Itdb_Device *device);
gboolean itdb_device_supports_chapter_image (const Itdb_Device *device);
gboolean itdb_device_supports_podcast (const Itdb_Device *device);
gboolean itdb_device_supports_sqlite_db (const Itdb_Device *device);
gboolean itdb_device_supports_sparse_artwork (const Itdb_Device *device);
gboolean itdb_device_is_shuffle (const Itdb_Device *device);
gboolean itdb_device_is_iphone_family (const Itdb_Device *device);
guint itdb_device_get_shadow_db_version (const Itdb_Device *device);
ItdbChecksumType itdb_device_get_checksum_type (const Itdb_Device *device);

/* Thumbnail formats: new lists (free with g_list_free) of
 * const Itdb_ArtworkFormat *: the formats stay owned by the SysInfoExtended
 * properties or are the constant built-in tables, and are never changed
 * through the list (a caller that needs a changed one copies it). */
GList *itdb_device_get_cover_art_formats (const Itdb_Device *device);
GList *itdb_device_get_photo_formats (const Itdb_Device *device);
GList *itdb_device_get_chapter_image_formats (const Itdb_Device *device);
GList *itdb_device_get_model_artwork_formats (const Itdb_Device *device, gint kind);

/* Storage, FireWire id, byte order, music folders */
gboolean itdb_device_get_storage_info (const Itdb_Device *device, guint64 *capacity,
                                       guint64 *free_space);
const gchar *itdb_device_get_firewire_id (const Itdb_Device *device);
gboolean itdb_device_get_firewire_id_bytes (const Itdb_Device *device, guchar *fwid /* 20 */);
void itdb_device_autodetect_endianess (Itdb_Device *device);
gint itdb_device_musicdirs_number (Itdb_Device *device);

/* itdb_device_error_quark () is declared in itdb_errors.h. */

G_END_DECLS

/* Time zone and Mac-epoch conversions of the device. */
#include "itdb_tzinfo.h"

#endif /* ITDB_DEVICE_H */
