/* Copying media files onto a device and recording them in tracks, and
 * preparing an empty mount point as a device. */
#ifndef ITDB_CP_H
#define ITDB_CP_H

#include <glib.h>

#include "itdb_itunesdb.h"

G_BEGIN_DECLS

/* Copies from_file to to_file through a temporary file beside to_file that
 * is renamed over it when complete: a failure leaves no partial file and an
 * old to_file as it was. */
gboolean itdb_cp (const gchar *from_file, const gchar *to_file, GError **error);

/* Where the file for filename goes on the device: the track's own file when
 * it has one, else a new "trelvon%06d" name in a random music folder. */
gchar *itdb_cp_get_dest_filename (Itdb_Track *track, const gchar *mountpoint,
                                  const gchar *filename, GError **error);

/* Fills track (a new one when null) from the copied file dest_filename,
 * which must lie under the mount point. */
Itdb_Track *itdb_cp_finalize (Itdb_Track *track, const gchar *mountpoint,
                              const gchar *dest_filename, GError **error);

gboolean itdb_cp_track_to_ipod (Itdb_Track *track, const gchar *filename, GError **error);

/* The local path of the track's file on the device, or null. The path stays
 * under the mount point whatever the track's device path says. */
gchar *itdb_filename_on_ipod (Itdb_Track *track);

/* Creates the device's folders and, when there is none, an empty database
 * (and for a shuffle an empty "iTunesSD"). */
gboolean itdb_init_ipod (const gchar *mountpoint, const gchar *model_number,
                         const gchar *ipod_name, GError **error);
gboolean itdb_create_directories (Itdb_Device *device, GError **error);

G_END_DECLS

#endif /* ITDB_CP_H */
