/* Shared by the fuzz targets that read a device's files: the device's
 * description comes at the head of each input, as each device brings its
 * own. Head (little-endian): flags (1 byte; bit 0: the byte order is left to
 * the open's detection; a target may use the high bits), the SysInfo length and the SysInfoExtended length
 * (2 bytes each; 0 is no such file), then those bytes. The description is
 * written to the scratch device and read as an open reads it; the last few
 * read are kept, as a corpus shares a handful of descriptions and reading
 * one again would make most of a run. */
#ifndef DEVICE_FUZZ_UTIL_H
#define DEVICE_FUZZ_UTIL_H

#include <stdint.h>
#include <string.h>

#include <glib.h>

#include "fuzz_util.h"
#include "itdb_device.h"

#define FUZZ_DEVICE_DETECT_ORDER 1u
#define FUZZ_DEVICE_HEAD 5u
#define FUZZ_DEVICE_SLOTS 8

typedef struct
{
    guint8 *key; /* both lengths and both files' bytes */
    gsize key_size;
    Itdb_Device *device;
    guint64 used;
} FuzzDeviceSlot;

typedef struct
{
    const gchar *root;
    FuzzFile sysinfo;
    FuzzFile extended;
    FuzzDeviceSlot slots[FUZZ_DEVICE_SLOTS];
    guint64 clock;
} FuzzDeviceCache;

static inline FuzzDeviceCache *
fuzz_device_cache (void)
{
    static FuzzDeviceCache cache;
    return &cache;
}

static inline void
fuzz_device_cache_free (void)
{
    FuzzDeviceCache *cache = fuzz_device_cache ();
    for (int i = 0; i < FUZZ_DEVICE_SLOTS; i++)
    {
        itdb_device_free (cache->slots[i].device);
        g_free (cache->slots[i].key);
    }
    memset (cache->slots, 0, sizeof cache->slots);
}

/* The scratch device the descriptions are read from; made on the first call. */
static inline const gchar *
fuzz_device_root (void)
{
    FuzzDeviceCache *cache = fuzz_device_cache ();
    if (!cache->root)
    {
        fuzz_quiet ();
        cache->root = fuzz_scratch_dir ();
        fuzz_file_init (&cache->sysinfo, "iPod_Control/Device/SysInfo");
        fuzz_file_init (&cache->extended, "iPod_Control/Device/SysInfoExtended");
        atexit (fuzz_device_cache_free);
    }
    return cache->root;
}

static inline void
fuzz_device_put (FuzzFile *file, const guint8 *data, gsize size)
{
    if (size == 0)
        fuzz_file_remove (file);
    else
        fuzz_file_set (file, data, size);
}

/* Splits the description off the input: the device it describes (owned by
 * the cache, valid until the next call), its flags and the bytes after it.
 * An input shorter than the head describes no device files at all. */
static inline Itdb_Device *
fuzz_device_from_input (const uint8_t *data, size_t size, guint8 *flags, const uint8_t **rest,
                        size_t *rest_size)
{
    FuzzDeviceCache *cache = fuzz_device_cache ();
    const gchar *root = fuzz_device_root ();
    gsize sysinfo_len = 0, extended_len = 0, head = size < FUZZ_DEVICE_HEAD ? size : FUZZ_DEVICE_HEAD;
    *flags = size >= 1 ? data[0] : 0;
    if (size >= FUZZ_DEVICE_HEAD)
    {
        gsize avail = size - FUZZ_DEVICE_HEAD;
        sysinfo_len = MIN ((gsize) (data[1] | (data[2] << 8)), avail);
        extended_len = MIN ((gsize) (data[3] | (data[4] << 8)), avail - sysinfo_len);
    }
    const guint8 *sysinfo = data + head;
    const guint8 *extended = sysinfo + sysinfo_len;
    *rest = extended + extended_len;
    *rest_size = size - head - sysinfo_len - extended_len;

    guint8 lengths[4] = { (guint8) sysinfo_len, (guint8) (sysinfo_len >> 8), (guint8) extended_len,
                          (guint8) (extended_len >> 8) };
    const gsize key_size = sizeof lengths + sysinfo_len + extended_len;
    cache->clock++;
    FuzzDeviceSlot *oldest = &cache->slots[0];
    for (int i = 0; i < FUZZ_DEVICE_SLOTS; i++)
    {
        FuzzDeviceSlot *slot = &cache->slots[i];
        if (slot->device && slot->key_size == key_size && memcmp (slot->key, lengths, 4) == 0
            && memcmp (slot->key + 4, sysinfo, sysinfo_len + extended_len) == 0)
        {
            slot->used = cache->clock;
            return slot->device;
        }
        if (slot->used < oldest->used)
            oldest = slot;
    }

    itdb_device_free (oldest->device);
    g_free (oldest->key);
    oldest->key = (guint8 *) g_malloc (key_size);
    memcpy (oldest->key, lengths, 4);
    memcpy (oldest->key + 4, sysinfo, sysinfo_len + extended_len);
    oldest->key_size = key_size;
    oldest->used = cache->clock;
    fuzz_device_put (&cache->sysinfo, sysinfo, sysinfo_len);
    fuzz_device_put (&cache->extended, extended, extended_len);
    /* The mount point alone, then the description as setting it reads it
     * (the time-zone files are another target's). */
    Itdb_Device *device = itdb_device_new ();
    device->mountpoint = g_strdup (root);
    itdb_device_read_sysinfo (device);
    oldest->device = device;
    return device;
}

#endif /* DEVICE_FUZZ_UTIL_H */
