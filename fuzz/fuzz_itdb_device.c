/* Fuzzes the device-description readers: the "SysInfo" text, the
 * "Preferences" file and a compiled zone file. The first input byte picks
 * which one the rest of the input becomes. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "itdb_device.h"
#include "itdb_tzinfo.h"
#include "fuzz_util.h"

static gchar *root;

/* Removes the scratch mount point when the fuzzer exits. */
static void
remove_root (void)
{
    static const char *const leaves[] = { "iPod_Control/Device/SysInfo",
                                          "iPod_Control/Device/Preferences",
                                          "zoneinfo/America/New_York",
                                          "iPod_Control/Device",
                                          "iPod_Control",
                                          "zoneinfo/America",
                                          "zoneinfo" };
    for (size_t i = 0; i < G_N_ELEMENTS (leaves); ++i) {
        gchar *path = g_build_filename (root, leaves[i], NULL);
        g_remove (path);
        g_free (path);
    }
    g_rmdir (root);
}

static void
write_file (const gchar *path, const uint8_t *data, size_t size)
{
    gchar *dir = g_path_get_dirname (path);
    g_mkdir_with_parents (dir, 0700);
    g_free (dir);
    g_file_set_contents (path, (const gchar *) data, (gssize) size, NULL);
}

/* A 2956-byte "Preferences" that names city 41 (America/New_York). */
static void
write_city_preferences (const gchar *path)
{
    uint8_t prefs[2956];
    memset (prefs, 0, sizeof prefs);
    prefs[2928] = 41;
    write_file (path, prefs, sizeof prefs);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    if (!root) {
        fuzz_quiet ();
        root = g_dir_make_tmp ("fuzz_itdb_device_XXXXXX", NULL);
        if (!root)
            abort ();
        atexit (remove_root);
    }
    if (size < 1)
        return 0;

    gchar *sysinfo = g_build_filename (root, "iPod_Control", "Device", "SysInfo", NULL);
    gchar *prefs = g_build_filename (root, "iPod_Control", "Device", "Preferences", NULL);
    gchar *zone = g_build_filename (root, "zoneinfo", "America", "New_York", NULL);
    gchar *zonedir = g_build_filename (root, "zoneinfo", NULL);
    g_unlink (sysinfo);
    g_unlink (prefs);
    g_unlink (zone);

    switch (data[0] % 3) {
    case 0:
        write_file (sysinfo, data + 1, size - 1);
        break;
    case 1:
        write_file (prefs, data + 1, size - 1);
        break;
    default:
        write_city_preferences (prefs);
        write_file (zone, data + 1, size - 1);
        break;
    }

    Itdb_Device *device = itdb_device_new ();
    itdb_device_set_mountpoint (device, root);
    itdb_device_read_timezone_shift_with (device, 0, zonedir, 1593561600);
    const Itdb_IpodInfo *info = itdb_device_get_ipod_info (device);
    volatile int sink = (int) info->ipod_generation + device->timezone_shift;
    guchar fwid[20];
    sink += itdb_device_get_firewire_id_bytes (device, fwid);
    sink += itdb_device_supports_photo (device) + itdb_device_get_checksum_type (device);
    (void) sink;
    itdb_device_free (device);

    g_free (sysinfo);
    g_free (prefs);
    g_free (zone);
    g_free (zonedir);
    return 0;
}
