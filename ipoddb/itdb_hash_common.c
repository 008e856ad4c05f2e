/* Digests and the error form shared by the database signers. */
#include "itdb_errors.h"
#include "itdb_hash_common.h"

void
itdb_hash_set_error (GError **error, const gchar *message)
{
    itdb_set_writer_error_literal (error, message);
}

gboolean
itdb_hash_sha1 (const guchar *key, gsize key_length, const guchar *data, gsize length,
                guchar *digest)
{
    GChecksum *checksum = NULL;
    GHmac *hmac = NULL;
    gsize digest_length = ITDB_SHA1_SIZE;

    g_return_val_if_fail (data != NULL || length == 0, FALSE);
    g_return_val_if_fail (digest != NULL, FALSE);

    if (key != NULL)
        hmac = g_hmac_new (G_CHECKSUM_SHA1, key, key_length);
    else
        checksum = g_checksum_new (G_CHECKSUM_SHA1);
    if (hmac == NULL && checksum == NULL)
        return FALSE;

    /* Both take a gssize: feed huge buffers in pieces. */
    for (gsize pos = 0; pos < length;)
    {
        gsize n = MIN (length - pos, (gsize) G_MAXINT32);
        if (hmac != NULL)
            g_hmac_update (hmac, data + pos, (gssize) n);
        else
            g_checksum_update (checksum, data + pos, (gssize) n);
        pos += n;
    }

    if (hmac != NULL)
    {
        g_hmac_get_digest (hmac, digest, &digest_length);
        g_hmac_unref (hmac);
    }
    else
    {
        g_checksum_get_digest (checksum, digest, &digest_length);
        g_checksum_free (checksum);
    }
    return digest_length == ITDB_SHA1_SIZE;
}
