/* Fuzzes the signature code over database bytes and HashInfo files. The
 * first input byte picks the mode: even, the rest is a database that a
 * hash72 device derives its HashInfo from and that every signer then signs;
 * odd, the rest is the device's HashInfo file, read and used for signing. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "itdb_device.h"
#include "itdb_hash58.h"
#include "itdb_hash72.h"
#include "itdb_hashAB.h"
#include "fuzz_util.h"

static gchar *root;
static gchar *device_dir;
static gchar *hash_info;
static Itdb_Device *device;

static void
cleanup (void)
{
    gchar *sysinfo = g_build_filename (device_dir, "SysInfo", NULL);
    gchar *control = g_path_get_dirname (device_dir);
    g_remove (hash_info);
    g_remove (sysinfo);
    g_rmdir (device_dir);
    g_rmdir (control);
    g_rmdir (root);
    g_free (sysinfo);
    g_free (control);
    itdb_device_free (device);
    g_free (hash_info);
    g_free (device_dir);
    g_free (root);
}

static void
setup (void)
{
    static const char sysinfo[] = "ModelNumStr: xC027\nFirewireGuid: 000A27001A2B3C4D\n";
    guchar key[ITDB_HASH72_KEY_SIZE];
    guchar table[ITDB_HASH58_TABLE_SIZE];
    guchar fixed[ITDB_HASH58_FIXED_SIZE];
    gchar *path;

    fuzz_quiet ();
    root = g_dir_make_tmp ("hbx-fuzz-hash-XXXXXX", NULL);
    if (root == NULL)
        abort ();
    device_dir = g_build_filename (root, "iPod_Control", "Device", NULL);
    g_mkdir_with_parents (device_dir, 0700);
    path = g_build_filename (device_dir, "SysInfo", NULL);
    g_file_set_contents (path, sysinfo, -1, NULL);
    g_free (path);
    hash_info = g_build_filename (device_dir, "HashInfo", NULL);

    for (size_t i = 0; i < sizeof key; ++i)
        key[i] = (guchar) (i * 17 + 5);
    for (size_t i = 0; i < sizeof table; ++i)
        table[i] = (guchar) (i * 167 + 13);
    memset (fixed, 0x5a, sizeof fixed);
    itdb_hash72_set_key (key, sizeof key);
    itdb_hash58_set_tables (table, sizeof table, table, sizeof table, fixed, sizeof fixed);

    device = itdb_device_new ();
    itdb_device_set_mountpoint (device, root);
    atexit (cleanup);
}

/* A writable copy (never a zero-byte allocation). */
static guchar *
copy_of (const uint8_t *data, size_t size)
{
    guchar *copy = g_malloc0 (size + 1);
    memcpy (copy, data, size);
    return copy;
}

static void
sign_all (const uint8_t *data, size_t size)
{
    guchar *copy = copy_of (data, size);
    guchar sha1[20];
    GError *error = NULL;

    itdb_hash72_compute_itunesdb_sha1 (copy, size, sha1);
    itdb_hash72_write_hash (device, copy, size, &error);
    g_clear_error (&error);
    itdb_hash58_write_hash (device, copy, size, NULL);
    itdb_hashAB_write_hash (device, copy, size, NULL);
    itdb_device_write_checksum (device, copy, size, NULL);
    g_free (copy);
}

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    if (device == NULL)
        setup ();
    if (size == 0)
        return 0;

    if ((data[0] & 1) == 0)
    {
        guchar *copy = copy_of (data + 1, size - 1);
        g_remove (hash_info);
        itdb_hash72_extract_hash_info (device, copy, size - 1);
        g_free (copy);
        sign_all (data + 1, size - 1);
    }
    else
    {
        guchar sha1[20] = { 0 }, signature[ITDB_HASH72_SIGNATURE_SIZE];
        guchar *info;
        g_file_set_contents (hash_info, (const gchar *) data + 1, (gssize) (size - 1), NULL);
        info = itdb_hash72_read_hash_info (device);
        g_free (info);
        itdb_hash72_sign_sha1 (device, sha1, signature, NULL);
    }
    return 0;
}
