/* The hashAB database signature, which this library cannot produce: both
 * calls fail with "Unsupported checksum type". */
#ifndef ITDB_HASHAB_H
#define ITDB_HASHAB_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _Itdb_Device Itdb_Device;

#define ITDB_HASHAB_SIGNATURE_SIZE 57

gboolean itdb_hashAB_write_hash (Itdb_Device *device, guchar *itdb_data, gsize itdb_len,
                                 GError **error);
gboolean itdb_hashAB_sign_sha1 (Itdb_Device *device, const guchar *sha1 /* 20 */,
                                guchar *signature /* 57 */, GError **error);

G_END_DECLS

#endif /* ITDB_HASHAB_H */
