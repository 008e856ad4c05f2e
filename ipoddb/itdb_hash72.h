/* The hash72 database signature (AES over a SHA-1 of the database), the
 * device's "HashInfo" file it needs, and the signing dispatch. */
#ifndef ITDB_HASH72_H
#define ITDB_HASH72_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _Itdb_Device Itdb_Device;

#define ITDB_HASH72_KEY_SIZE 16
#define ITDB_HASH72_SIGNATURE_SIZE 46
#define ITDB_HASHINFO_SIZE 54

/* The AES key comes from the application's configuration; none is built
 * in. Without one nothing is derived and signing fails. A null key clears
 * it; a key of another length is refused (FALSE) and the old one stays. */
gboolean itdb_hash72_set_key (const guchar *key, gsize length);

/* Read path: derives and writes the device's HashInfo from the signature
 * of the database just read, when the device signs with hash72 and has no
 * HashInfo of its own. TRUE when a valid HashInfo exists or was written.
 * The signature fields of the bytes may be left zeroed. */
gboolean itdb_hash72_extract_hash_info (Itdb_Device *device, guchar *itdb_data, gsize itdb_len);

/* The 54 bytes of this device's HashInfo (g_free), or NULL. A HashInfo of
 * the right size that names another device is deleted. */
guchar *itdb_hash72_read_hash_info (Itdb_Device *device);

/* SHA-1 of the database with its id and both signature fields zeroed; the
 * id is restored, the signature fields stay zeroed. FALSE (and nothing
 * touched) when the bytes are too short to hold the fields. */
gboolean itdb_hash72_compute_itunesdb_sha1 (guchar *itdb_data, gsize itdb_len,
                                            guchar *sha1 /* 20 */);

/* Writers. */
gboolean itdb_hash72_sign_sha1 (Itdb_Device *device, const guchar *sha1 /* 20 */,
                                guchar *signature /* 46 */, GError **error);
gboolean itdb_hash72_write_hash (Itdb_Device *device, guchar *itdb_data, gsize itdb_len,
                                 GError **error);

/* Signs an assembled database in place by the device's checksum type. */
gboolean itdb_device_write_checksum (Itdb_Device *device, guchar *itdb_data, gsize itdb_len,
                                     GError **error);

G_END_DECLS

#endif /* ITDB_HASH72_H */
