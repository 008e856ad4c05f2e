/* hashAB: the signature of the newest devices. No signer exists, so writing
 * always fails after the digest is taken. */
#include <string.h>

#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_hash72.h"
#include "itdb_hashAB.h"
#include "itdb_hash_common.h"

/* A written header is 244 bytes. */
#define MHBD_HASHAB_MIN_LENGTH 244

gboolean
itdb_hashAB_sign_sha1 (Itdb_Device *device, const guchar *sha1, guchar *signature,
                       GError **error)
{
    (void) device;
    (void) sha1;
    (void) signature;
    itdb_hash_set_error (error, _("Unsupported checksum type"));
    return FALSE;
}

gboolean
itdb_hashAB_write_hash (Itdb_Device *device, guchar *itdb_data, gsize itdb_len, GError **error)
{
    guchar sha1[ITDB_SHA1_SIZE];

    g_return_val_if_fail (device != NULL, FALSE);
    g_return_val_if_fail (itdb_data != NULL, FALSE);

    if (itdb_len < MHBD_HASHAB_MIN_LENGTH)
    {
        itdb_hash_set_error (error, _("iTunesDB file too small to write checksum"));
        return FALSE;
    }
    itdb_data[MHBD_SCHEME_OFFSET] = ITDB_CHECKSUM_HASHAB;
    itdb_data[MHBD_SCHEME_OFFSET + 1] = 0;

    /* The hash72 digest, with the hashAB area zeroed as well. */
    memset (itdb_data + MHBD_HASHAB_OFFSET, 0, ITDB_HASHAB_SIGNATURE_SIZE);
    if (!itdb_hash72_compute_itunesdb_sha1 (itdb_data, itdb_len, sha1))
    {
        itdb_hash_set_error (error, _("Failed to compute checksum"));
        return FALSE;
    }
    return itdb_hashAB_sign_sha1 (device, sha1, itdb_data + MHBD_HASHAB_OFFSET, error);
}
