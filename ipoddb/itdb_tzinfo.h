/* Device time zone (from the device's "Preferences" file or the host) and
 * conversions between device Mac times and host times. */
#ifndef ITDB_TZINFO_H
#define ITDB_TZINFO_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _Itdb_Device Itdb_Device;

/* Seconds from 1 January 1904 to 1 January 1970. */
#define ITDB_MAC_EPOCH_OFFSET G_GINT64_CONSTANT (2082844800)

/* Sets device->timezone_shift: the host's zone, or the setting stored in the
 * device's "Preferences" file. */
void itdb_device_read_timezone_shift (Itdb_Device *device);

/* The same with the host's shift (seconds east of UTC), the folder of the
 * compiled zone files and the clock (seconds since 1970) given. */
void itdb_device_read_timezone_shift_with (Itdb_Device *device, gint default_shift,
                                           const gchar *zoneinfo_dir, gint64 now);

/* Device time (seconds since 1904, device local time) <-> host time
 * (seconds since 1970, UTC). 0 stays 0 both ways. */
gint64 device_time_mac_to_time_t (const Itdb_Device *device, guint64 mactime);
guint64 device_time_time_t_to_mac (const Itdb_Device *device, gint64 timet);

G_END_DECLS

#endif /* ITDB_TZINFO_H */
