/* What the database signers share: the header fields they touch, their
 * error form and the SHA-1 / HMAC-SHA1 digests over whole databases.
 * Internal to the library. */
#ifndef ITDB_HASH_COMMON_H
#define ITDB_HASH_COMMON_H

#include <glib.h>

G_BEGIN_DECLS

/* Header fields, as real databases carry them. */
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

#define ITDB_SHA1_SIZE 20

/* The signers' errors: code -1 in the file-error domain (GLib refuses an
 * error without a domain). */
void itdb_hash_set_error (GError **error, const gchar *message);

/* SHA-1 of data, or its HMAC-SHA1 under key when key is not NULL. Any
 * length, however large. FALSE when the digest could not be taken. */
gboolean itdb_hash_sha1 (const guchar *key, gsize key_length, const guchar *data, gsize length,
                         guchar *digest /* 20 */);

G_END_DECLS

#endif /* ITDB_HASH_COMMON_H */
