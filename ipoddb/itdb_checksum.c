/* Signing an assembled database by the device's checksum type. */
#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_hash58.h"
#include "itdb_hash72.h"
#include "itdb_hashAB.h"
#include "itdb_hash_common.h"

/* Picks the signing routine that matches the device's checksum type, lets it work on the database
   buffer and passes its result and error on. A device that needs no checksum succeeds with the
   buffer untouched. */
gboolean
itdb_device_write_checksum (Itdb_Device *device, guchar *itdb_data, gsize itdb_len,
                            GError **error)
{
    /* Tested before the buffer, so without a device even a null itdb_data counts as success. */
    if (device == NULL)
        return TRUE;
    g_return_val_if_fail (itdb_data != NULL, FALSE);

    switch (itdb_device_get_checksum_type (device))
    {
    case ITDB_CHECKSUM_NONE:
        return TRUE;
    case ITDB_CHECKSUM_HASH58:
        return itdb_hash58_write_hash (device, itdb_data, itdb_len, error);
    case ITDB_CHECKSUM_HASH72:
        return itdb_hash72_write_hash (device, itdb_data, itdb_len, error);
    case ITDB_CHECKSUM_HASHAB:
        return itdb_hashAB_write_hash (device, itdb_data, itdb_len, error);
    case ITDB_CHECKSUM_UNKNOWN:
    default:
        /* Values outside the listed types end here too. */
        itdb_hash_set_error (error, _("Unsupported checksum type"));
        return FALSE;
    }
}
