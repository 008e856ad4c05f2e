/* hashAB: the signature of the newest devices. No signer exists, so writing
 * always fails after the digest is taken. */
#include <string.h>

#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_hashAB.h"

#define MHBD_ID_OFFSET 24
#define MHBD_ID_SIZE 8
#define MHBD_SCHEME_OFFSET 48
#define MHBD_ZEROED_OFFSET 50
#define MHBD_ZEROED_SIZE 20
#define MHBD_HASH58_OFFSET 88
#define MHBD_HASH58_SIZE 20
#define MHBD_HASH72_OFFSET 114
#define MHBD_HASH72_SIZE 46
#define MHBD_HASHAB_OFFSET 171
/* A written header is 244 bytes. */
#define MHBD_HASHAB_MIN_LENGTH 244

static void
set_writer_error (GError **error, const gchar *message)
{
    /* The writers' errors carry no domain and the code -1. GLib takes that
     * only through the formatting call (with a warning). */
    g_set_error (error, 0, -1, "%s", message);
}

gboolean
itdb_hashAB_sign_sha1 (Itdb_Device *device, const guchar *sha1, guchar *signature,
                       GError **error)
{
    (void) device;
    (void) sha1;
    (void) signature;
    set_writer_error (error, _("Unsupported checksum type"));
    return FALSE;
}

gboolean
itdb_hashAB_write_hash (Itdb_Device *device, guchar *itdb_data, gsize itdb_len, GError **error)
{
    guchar id[MHBD_ID_SIZE];
    guchar zeroed[MHBD_ZEROED_SIZE];
    guchar sha1[20];
    gsize sha1_len = sizeof sha1;
    GChecksum *checksum;

    g_return_val_if_fail (device != NULL, FALSE);
    g_return_val_if_fail (itdb_data != NULL, FALSE);

    if (itdb_len < MHBD_HASHAB_MIN_LENGTH)
    {
        set_writer_error (error, _("iTunesDB file too small to write checksum"));
        return FALSE;
    }
    itdb_data[MHBD_SCHEME_OFFSET] = ITDB_CHECKSUM_HASHAB;
    itdb_data[MHBD_SCHEME_OFFSET + 1] = 0;

    memcpy (id, itdb_data + MHBD_ID_OFFSET, sizeof id);
    memcpy (zeroed, itdb_data + MHBD_ZEROED_OFFSET, sizeof zeroed);
    memset (itdb_data + MHBD_ID_OFFSET, 0, MHBD_ID_SIZE);
    memset (itdb_data + MHBD_HASH58_OFFSET, 0, MHBD_HASH58_SIZE);
    memset (itdb_data + MHBD_HASH72_OFFSET, 0, MHBD_HASH72_SIZE);
    memset (itdb_data + MHBD_HASHAB_OFFSET, 0, ITDB_HASHAB_SIGNATURE_SIZE);
    checksum = g_checksum_new (G_CHECKSUM_SHA1);
    for (gsize pos = 0; pos < itdb_len;)
    {
        gsize n = MIN (itdb_len - pos, (gsize) G_MAXINT32);
        g_checksum_update (checksum, itdb_data + pos, (gssize) n);
        pos += n;
    }
    g_checksum_get_digest (checksum, sha1, &sha1_len);
    g_checksum_free (checksum);
    memcpy (itdb_data + MHBD_ID_OFFSET, id, sizeof id);
    memcpy (itdb_data + MHBD_ZEROED_OFFSET, zeroed, sizeof zeroed);

    return itdb_hashAB_sign_sha1 (device, sha1, itdb_data + MHBD_HASHAB_OFFSET, error);
}
