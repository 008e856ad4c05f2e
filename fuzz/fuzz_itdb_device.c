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

static const gchar *root;
static FuzzFile sysinfo, prefs, zone;
static gchar *zonedir;

/* A 2956-byte "Preferences" that names city 41 (America/New_York). */
static void
set_city_preferences (void)
{
    uint8_t city[2956];
    memset (city, 0, sizeof city);
    city[2928] = 41;
    fuzz_file_set (&prefs, city, sizeof city);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    if (!root) {
        fuzz_quiet ();
        root = fuzz_scratch_dir ();
        fuzz_file_init (&sysinfo, "iPod_Control/Device/SysInfo");
        fuzz_file_init (&prefs, "iPod_Control/Device/Preferences");
        fuzz_file_init (&zone, "zoneinfo/America/New_York");
        zonedir = g_build_filename (root, "zoneinfo", NULL);
    }
    if (size < 1)
        return 0;

    /* Only the files this input changes are written. */
    switch (data[0] % 3) {
    case 0:
        fuzz_file_set (&sysinfo, data + 1, size - 1);
        fuzz_file_remove (&prefs);
        fuzz_file_remove (&zone);
        break;
    case 1:
        fuzz_file_remove (&sysinfo);
        fuzz_file_set (&prefs, data + 1, size - 1);
        fuzz_file_remove (&zone);
        break;
    default:
        fuzz_file_remove (&sysinfo);
        set_city_preferences ();
        fuzz_file_set (&zone, data + 1, size - 1);
        break;
    }

    /* The mount point alone (setting it reads every file, the host's zone
     * files too): each job reads its own. */
    Itdb_Device *device = itdb_device_new ();
    device->mountpoint = g_strdup (root);
    if (data[0] % 3 == 0)
        itdb_device_read_sysinfo (device);
    else
        itdb_device_read_timezone_shift_with (device, 0, zonedir, 1593561600);
    const Itdb_IpodInfo *info = itdb_device_get_ipod_info (device);
    volatile int sink = (int) info->ipod_generation + device->timezone_shift;
    guchar fwid[20];
    sink += itdb_device_get_firewire_id_bytes (device, fwid);
    sink += itdb_device_supports_photo (device) + itdb_device_get_checksum_type (device);
    (void) sink;
    itdb_device_free (device);
    return 0;
}
