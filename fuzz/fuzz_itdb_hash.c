/* Fuzzes the signature code over database bytes and HashInfo files. The
 * first input byte picks the job, the rest is its input. Odd: the rest is
 * the device's HashInfo file, read and used for signing. Even: the rest is
 * a database and (byte / 2) % 6 picks one of: a hash72 device deriving its
 * HashInfo from it, its hash72 digest, or one signer (hash72, hash58,
 * hashAB, the device's own kind) over it. */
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

static Itdb_Device *device;
static FuzzFile hash_info;
/* A HashInfo of this device, for the signers that need one. */
static guchar own_info[ITDB_HASHINFO_SIZE];

static void
cleanup (void)
{
    itdb_device_free (device);
}

static void
setup (void)
{
    static const char sysinfo[] = "ModelNumStr: xC027\nFirewireGuid: 000A27001A2B3C4D\n";
    guchar key[ITDB_HASH72_KEY_SIZE];
    guchar table[ITDB_HASH58_TABLE_SIZE];
    guchar fixed[ITDB_HASH58_FIXED_SIZE];
    FuzzFile file;

    fuzz_quiet ();
    fuzz_file_init (&file, "iPod_Control/Device/SysInfo");
    fuzz_file_set (&file, sysinfo, strlen (sysinfo));
    g_free (file.path);
    g_free (file.data);
    fuzz_file_init (&hash_info, "iPod_Control/Device/HashInfo");

    for (size_t i = 0; i < sizeof key; ++i)
        key[i] = (guchar) (i * 17 + 5);
    for (size_t i = 0; i < sizeof table; ++i)
        table[i] = (guchar) (i * 167 + 13);
    memset (fixed, 0x5a, sizeof fixed);
    itdb_hash72_set_key (key, sizeof key);
    itdb_hash58_set_tables (table, sizeof table, table, sizeof table, fixed, sizeof fixed);

    device = itdb_device_new ();
    itdb_device_set_mountpoint (device, fuzz_scratch_dir ());
    /* "HASH", "v0", the FireWire id, then random part and IV. */
    memcpy (own_info, "HASHv0", 6);
    if (!itdb_device_get_firewire_id_bytes (device, own_info + 6))
        abort ();
    for (size_t i = 26; i < sizeof own_info; ++i)
        own_info[i] = (guchar) (i * 29 + 3);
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

int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    if (device == NULL)
        setup ();
    if (size == 0)
        return 0;

    const guint8 job = data[0];
    const uint8_t *rest = data + 1;
    const size_t len = size - 1;
    if (job & 1)
    {
        guchar sha1[20] = { 0 }, signature[ITDB_HASH72_SIGNATURE_SIZE];
        fuzz_file_set (&hash_info, rest, len);
        guchar *info = itdb_hash72_read_hash_info (device);
        g_free (info);
        itdb_hash72_sign_sha1 (device, sha1, signature, NULL);
        /* A HashInfo of another device is deleted by the read. */
        fuzz_file_forget (&hash_info);
        return 0;
    }

    guchar *copy = copy_of (rest, len);
    guchar sha1[20];
    GError *error = NULL;
    switch ((job >> 1) % 6)
    {
    case 0:
        /* Derived only where there is none yet; it may write one. */
        fuzz_file_remove (&hash_info);
        if (itdb_hash72_extract_hash_info (device, copy, len))
            fuzz_file_forget (&hash_info);
        break;
    case 1:
        itdb_hash72_compute_itunesdb_sha1 (copy, len, sha1);
        break;
    case 2:
        fuzz_file_set (&hash_info, own_info, sizeof own_info);
        itdb_hash72_write_hash (device, copy, len, &error);
        break;
    case 3:
        itdb_hash58_write_hash (device, copy, len, &error);
        break;
    case 4:
        itdb_hashAB_write_hash (device, copy, len, &error);
        break;
    default:
        fuzz_file_set (&hash_info, own_info, sizeof own_info);
        itdb_device_write_checksum (device, copy, len, &error);
        break;
    }
    g_clear_error (&error);
    g_free (copy);
    return 0;
}
