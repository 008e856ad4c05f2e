/* AES-128 block cipher in CBC mode, as the database signatures use it. */
#ifndef ITDB_AES_H
#define ITDB_AES_H

#include <glib.h>

G_BEGIN_DECLS

#define ITDB_AES_BLOCK_SIZE 16
#define ITDB_AES_KEY_SIZE 16

/* An expanded key: the encryption schedule and the schedule of the
 * equivalent inverse cipher (11 round keys each). */
typedef struct _Itdb_AesKey Itdb_AesKey;

struct _Itdb_AesKey
{
    guint32 encrypt[44];
    guint32 decrypt[44];
};

void aes_set_key (Itdb_AesKey *aes, const guchar *key /* 16 */);

/* Cuts the range into 16-byte blocks; a partial last block is padded with
 * zero bytes. Encryption writes whole blocks, so output must hold length
 * rounded up to a multiple of 16; decryption writes exactly length bytes.
 * iv is the chaining value of the first block and is not changed. input and
 * output may be the same buffer. */
void aes_encrypt_cbc (const Itdb_AesKey *aes, const guchar *iv /* 16 */,
                      const guchar *input, guchar *output, gsize length);
void aes_decrypt_cbc (const Itdb_AesKey *aes, const guchar *iv /* 16 */,
                      const guchar *input, guchar *output, gsize length);

G_END_DECLS

#endif /* ITDB_AES_H */
