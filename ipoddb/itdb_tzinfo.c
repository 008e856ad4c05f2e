/* Device time zone and Mac-epoch times. Device databases store local
 * times counted from 1904; the shift east of UTC comes from the host's zone,
 * or for older iPods from the zone setting in the device's "Preferences". */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "itdb_bytes.h"
#include "itdb_tzinfo.h"
#include "itdb_file.h"
#include "itdb_device.h"
#include "itdb_paths.h"

/* Passed in by itdb_device_read_timezone_shift alone; the variant ending in _with takes the folder
   as an argument, so it can run on other zone files. */
#define SYSTEM_ZONEINFO_DIR "/usr/share/zoneinfo"
/* Largest shift accepted from the device, in seconds: twelve hours either way, both ends included. */
#define MAX_SHIFT 43200

/* Zone of each city id of the "Preferences" file (index = id - 1); the
 * empty name has no zone. */
static const gchar *const city_zones[] = {
    "PST8PDT", /* 1 */
    "America/Chicago", /* 2 */
    "Pacific/Honolulu", /* 3 */
    "America/Anchorage", /* 4 */
    "PST8PDT", /* 5 */
    "America/Los_Angeles", /* 6 */
    "PST8PDT", /* 7 */
    "PST8PDT", /* 8 */
    "PST8PDT", /* 9 */
    "PST8PDT", /* 10 */
    "America/Vancouver", /* 11 */
    "MST7MDT", /* 12 */
    "America/Denver", /* 13 */
    "America/Phoenix", /* 14 */
    "MST7MDT", /* 15 */
    "CST6CDT", /* 16 */
    "CST6CDT", /* 17 */
    "America/Guatemala", /* 18 */
    "America/Managua", /* 19 */
    "CST6CDT", /* 20 */
    "America/Mexico_City", /* 21 */
    "CST6CDT", /* 22 */
    "America/Regina", /* 23 */
    "PST8PDT", /* 24 */
    "America/El_Salvador", /* 25 */
    "CST6CDT", /* 26 */
    "America/Tegucigalpa", /* 27 */
    "America/Winnipeg", /* 28 */
    "EST5EDT", /* 29 */
    "America/Bogota", /* 30 */
    "EST5EDT", /* 31 */
    "EST5EDT", /* 32 */
    "America/Detroit", /* 33 */
    "America/Havana", /* 34 */
    "America/Indiana/Indianapolis", /* 35 */
    "EST5EDT", /* 36 */
    "America/Lima", /* 37 */
    "Europe/London", /* 38 */
    "EST5EDT", /* 39 */
    "America/Montreal", /* 40 */
    "America/New_York", /* 41 */
    "EST5EDT", /* 42 */
    "America/Panama", /* 43 */
    "EST5EDT", /* 44 */
    "America/Port-au-Prince", /* 45 */
    "America/Guayaquil", /* 46 */
    "America/Toronto", /* 47 */
    "EST5EDT", /* 48 */
    "America/Asuncion", /* 49 */
    "America/Caracas", /* 50 */
    "America/Guyana", /* 51 */
    "America/Halifax", /* 52 */
    "America/La_Paz", /* 53 */
    "America/Argentina/San_Juan", /* 54 */
    "America/Santiago", /* 55 */
    "America/Santo_Domingo", /* 56 */
    "America/St_Johns", /* 57 */
    "America/Sao_Paulo", /* 58 */
    "America/Argentina/Buenos_Aires", /* 59 */
    "America/Cayenne", /* 60 */
    "America/Montevideo", /* 61 */
    "America/Godthab", /* 62 */
    "America/Paramaribo", /* 63 */
    "America/Recife", /* 64 */
    "Africa/Casablanca", /* 65 */
    "America/Sao_Paulo", /* 66 */
    "Atlantic/South_Georgia", /* 67 */
    "Atlantic/Azores", /* 68 */
    "Europe/Dublin", /* 69 */
    "Africa/Accra", /* 70 */
    "Africa/Bamako", /* 71 */
    "Europe/London", /* 72 */
    "Africa/Conakry", /* 73 */
    "Africa/Dakar", /* 74 */
    "Europe/Dublin", /* 75 */
    "Europe/London", /* 76 */
    "Africa/Freetown", /* 77 */
    "Europe/Lisbon", /* 78 */
    "Europe/London", /* 79 */
    "Africa/Monrovia", /* 80 */
    "Africa/Nouakchott", /* 81 */
    "Africa/Ouagadougou", /* 82 */
    "Atlantic/Reykjavik", /* 83 */
    "Africa/Algiers", /* 84 */
    "Europe/Amsterdam", /* 85 */
    "Africa/Bangui", /* 86 */
    "Europe/Belgrade", /* 87 */
    "Europe/Berlin", /* 88 */
    "Europe/Brussels", /* 89 */
    "Europe/Budapest", /* 90 */
    "Europe/Copenhagen", /* 91 */
    "Africa/Douala", /* 92 */
    "Europe/Paris", /* 93 */
    "Africa/Kinshasa", /* 94 */
    "Africa/Lagos", /* 95 */
    "Europe/Paris", /* 96 */
    "Africa/Luanda", /* 97 */
    "Europe/Madrid", /* 98 */
    "Europe/Berlin", /* 99 */
    "Africa/Ndjamena", /* 100 */
    "Europe/Oslo", /* 101 */
    "Europe/Paris", /* 102 */
    "Europe/Prague", /* 103 */
    "Africa/Casablanca", /* 104 */
    "Europe/Rome", /* 105 */
    "Europe/Stockholm", /* 106 */
    "Africa/Tripoli", /* 107 */
    "Africa/Tunis", /* 108 */
    "Europe/Vienna", /* 109 */
    "Europe/Warsaw", /* 110 */
    "Europe/Paris", /* 111 */
    "Europe/Zurich", /* 112 */
    "Asia/Amman", /* 113 */
    "EET", /* 114 */
    "Asia/Beirut", /* 115 */
    "Europe/Bucharest", /* 116 */
    "Africa/Cairo", /* 117 */
    "Africa/Johannesburg", /* 118 */
    "Africa/Harare", /* 119 */
    "Europe/Helsinki", /* 120 */
    "Europe/Istanbul", /* 121 */
    "Asia/Jerusalem", /* 122 */
    "Africa/Khartoum", /* 123 */
    "Europe/Kiev", /* 124 */
    "Africa/Lusaka", /* 125 */
    "Africa/Maputo", /* 126 */
    "Europe/Sofia", /* 127 */
    "Africa/Addis_Ababa", /* 128 */
    "Indian/Antananarivo", /* 129 */
    "Africa/Asmara", /* 130 */
    "Asia/Baghdad", /* 131 */
    "Asia/Damascus", /* 132 */
    "Africa/Dar_es_Salaam", /* 133 */
    "Africa/Djibouti", /* 134 */
    "Asia/Qatar", /* 135 */
    "Africa/Kampala", /* 136 */
    "Asia/Bahrain", /* 137 */
    "Asia/Riyadh", /* 138 */
    "Africa/Mogadishu", /* 139 */
    "Europe/Moscow", /* 140 */
    "Africa/Nairobi", /* 141 */
    "Asia/Riyadh", /* 142 */
    "Asia/Aden", /* 143 */
    "Europe/Moscow", /* 144 */
    "Europe/Volgograd", /* 145 */
    "Asia/Dubai", /* 146 */
    "Asia/Muscat", /* 147 */
    "Indian/Mauritius", /* 148 */
    "", /* 149 */
    "Asia/Karachi", /* 150 */
    "Indian/Maldives", /* 151 */
    "Asia/Samarkand", /* 152 */
    "Asia/Yekaterinburg", /* 153 */
    "Asia/Omsk", /* 154 */
    "Asia/Dhaka", /* 155 */
    "Asia/Novosibirsk", /* 156 */
    "Asia/Shanghai", /* 157 */
    "Asia/Shanghai", /* 158 */
    "Asia/Hong_Kong", /* 159 */
    "Asia/Kuala_Lumpur", /* 160 */
    "Asia/Manila", /* 161 */
    "Australia/Perth", /* 162 */
    "Asia/Shanghai", /* 163 */
    "Asia/Singapore", /* 164 */
    "Asia/Taipei", /* 165 */
    "Asia/Shanghai", /* 166 */
    "Asia/Ulaanbaatar", /* 167 */
    "Australia/Darwin", /* 168 */
    "Australia/Adelaide", /* 169 */
    "Australia/Brisbane", /* 170 */
    "Australia/Melbourne", /* 171 */
    "Pacific/Guam", /* 172 */
    "Australia/Hobart", /* 173 */
    "Australia/Melbourne", /* 174 */
    "Australia/Melbourne", /* 175 */
    "Asia/Vladivostok", /* 176 */
    "Asia/Magadan", /* 177 */
    "Pacific/Noumea", /* 178 */
    "Asia/Anadyr", /* 179 */
    "Pacific/Auckland", /* 180 */
    "America/Adak", /* 181 */
    "Pacific/Pago_Pago", /* 182 */
    "Asia/Tehran", /* 183 */
    "Asia/Kabul", /* 184 */
    "Asia/Kolkata", /* 185 */
    "Asia/Colombo", /* 186 */
    "Asia/Kolkata", /* 187 */
    "Asia/Kolkata", /* 188 */
    "Asia/Kolkata", /* 189 */
    "Asia/Kathmandu", /* 190 */
    "Asia/Tokyo", /* 191 */
    "Asia/Pyongyang", /* 192 */
    "Asia/Seoul", /* 193 */
    "Asia/Tokyo", /* 194 */
    "Asia/Yakutsk", /* 195 */
    "Europe/Athens", /* 196 */
    "Asia/Rangoon", /* 197 */
    "Asia/Ho_Chi_Minh", /* 198 */
    "CST6CDT", /* 199 */
    "Asia/Bangkok", /* 200 */
    "Asia/Ho_Chi_Minh", /* 201 */
    "Asia/Jakarta", /* 202 */
    "Asia/Krasnoyarsk", /* 203 */
    "Asia/Kuwait", /* 204 */
    "Asia/Phnom_Penh", /* 205 */
};

/* City ids are positions in the table, so a lost or extra entry would move the zones after it. A
   forgotten comma joins two neighbouring names into one string without an error, and this count is
   what stops the build then. */
G_STATIC_ASSERT (G_N_ELEMENTS (city_zones) == 205);

/* UTC offset in force at now according to the version-1 body of a TZif
 * file, cut toward zero to whole minutes. */
static gboolean
tzif_shift_at (const guchar *p, gsize len, gint64 now, gint *shift)
{
    /* 44 bytes is the fixed TZif header. Testing the length first keeps the magic and the two
       counts below inside the data. */
    if (len < 44 || memcmp (p, "TZif", 4) != 0)
        return FALSE;
    /* Held in 64 bits so that the size sum below is not done in 32-bit arithmetic, where large
       counts could wrap and pass the check. */
    guint64 timecnt = itdb_be32 (p + 32);
    guint64 typecnt = itdb_be32 (p + 36);
    /* The counts are at most 2^32 - 1, so this cannot overflow. */
    if (44 + timecnt * 5 + typecnt * 6 > len)
        return FALSE;
    /* The body holds timecnt four-byte transition times, then one type index byte per transition,
       then typecnt records of six bytes that each begin with the UTC offset. */
    const guchar *times = p + 44;
    const guchar *indexes = times + timecnt * 4;
    const guchar *types = indexes + timecnt;
    /* Every index is checked before one is used, since the chosen one is multiplied into a
       position among the type records. */
    for (guint64 i = 0; i < timecnt; ++i)
        if (indexes[i] >= typecnt)
            return FALSE;

    /* Starts from the last transition's type, which stays in force when now is at or past every
       transition time. Without transitions there is no index to read, and type 0 is taken. */
    guint64 type = timecnt > 0 ? indexes[timecnt - 1] : 0;
    /* Looks for the first later transition that is still ahead of now; the one before it is in
       force. With times 100, 200, 300 and now 250, the loop stops at i = 2 and takes indexes[1].
       This relies on the times being in ascending order. */
    for (guint64 i = 1; i < timecnt; ++i) {
        /* The stored time is a signed 32-bit number, so it is sign-extended before the comparison;
           times before 1970 would otherwise look like far future ones. */
        if ((gint64) (gint32) itdb_be32 (times + i * 4) > now) {
            type = indexes[i - 1];
            break;
        }
    }
    /* Reached with timecnt and typecnt both 0, as the index check has already refused transitions
       without types. */
    if (type >= typecnt)
        return FALSE; /* no types at all */
    /* Also signed, as zones west of UTC have negative offsets. An offset of -17762 becomes -17760:
       the division gives -296, and 60 times that is the result. */
    gint32 utoff = (gint32) itdb_be32 (types + type * 6);
    *shift = (utoff / 60) * 60;
    return TRUE;
}

/* Loads one compiled zone file and hands its bytes to tzif_shift_at. A missing file and a
   malformed one both give FALSE and leave *shift untouched, so the caller needs no separate
   handling. */
static gboolean
zone_shift_at (const gchar *zoneinfo_dir, const gchar *zone, gint64 now, gint *shift)
{
    gchar *path = g_build_filename (zoneinfo_dir, zone, NULL);
    gchar *data = NULL;
    gsize len = 0;
    gboolean ok = g_file_get_contents (path, &data, &len, NULL);
    g_free (path);
    if (ok)
        ok = tzif_shift_at ((const guchar *) data, len, now, shift);
    /* Runs on both outcomes; after a failed read data is NULL, which g_free accepts. */
    g_free (data);
    return ok;
}

/* Shift from the setting stored in a "Preferences" file of file_size bytes
 * whose setting reads value. */
static gboolean
preferences_shift (goffset file_size, guint16 raw, const gchar *zoneinfo_dir, gint64 now,
                   gint *shift)
{
    /* The minutes and city id layouts read the setting as signed, the zone index as unsigned.
       0xFFFF is therefore -1 for a city id and fails the lower bound, while as an index it fails
       the upper one. */
    gint16 value = (gint16) raw;
    /* The file's size is the only sign of which layout it has. The sizes here must match those in
       setting_offset, which says where the setting lies. */
    switch (file_size) {
    case 2892: /* zone index, two per hour from UTC-12 */
        if (raw > 48)
            return FALSE;
        {
            /* Index 24 is UTC. Plain C division would cut toward zero, so negative values are
               rounded down by hand: index 21 gives d = -3 and -2 hours, index 25 gives d = 1 and 0
               hours. The ends 0 and 48 give -12 and +12 hours. */
            gint d = (gint) raw - 24;
            gint hours = d >= 0 ? d / 2 : -((1 - d) / 2); /* floor (d / 2) */
            *shift = hours * 3600;
        }
        return TRUE;
    /* 540 gives 32400 - 28800 = 3600, one hour east. No range check is made here; the caller drops
       results beyond MAX_SHIFT, which leaves -240 to 1200 as usable values. */
    case 2924: /* minutes, UTC at 480 */
        *shift = (gint) value * 60 - 28800;
        return TRUE;
    case 2952:
    case 2956:
    case 2960: /* city id */
        if (value < 1 || value > (gint) G_N_ELEMENTS (city_zones))
            return FALSE;
        if (city_zones[value - 1][0] == '\0')
            return FALSE;
        /* The one layout whose result depends on now: the zone's rules decide the offset, so the
           same city id can give another shift after a daylight saving change. */
        return zone_shift_at (zoneinfo_dir, city_zones[value - 1], now, shift);
    default:
        return FALSE;
    }
}

/* Byte position of the two-byte setting for a known file size, or -1 when the size is not one that
   holds it. */
static goffset
setting_offset (goffset file_size)
{
    switch (file_size) {
    case 2892:
        return 2832;
    case 2924:
        return 2850;
    case 2952:
    case 2956:
    case 2960:
        return 2928;
    default:
        return -1;
    }
}

/* Reads the setting in two steps: setting_offset finds it by file size, then preferences_shift
   turns it into seconds. */
void
itdb_device_read_timezone_shift_with (Itdb_Device *device, gint default_shift,
                                      const gchar *zoneinfo_dir, gint64 now)
{
    g_return_if_fail (device);

    /* Set before anything can fail, so each early return below leaves the device with the default
       shift. */
    device->timezone_shift = default_shift;
    if (!device->mountpoint || !zoneinfo_dir)
        return;

    gchar *device_dir = itdb_get_device_dir (device->mountpoint);
    if (!device_dir)
        return;
    gchar *prefs = itdb_get_path (device_dir, "Preferences");
    g_free (device_dir);
    if (!prefs)
        return;

    guint16 raw = 0;
    gboolean have_value = FALSE;
    goffset file_size = 0;
    gchar *data = NULL;
    gsize length = 0;
    /* Every size that holds the setting is below this. */
    if (itdb_file_read_regular (prefs, 4096, &data, &length, NULL)) {
        file_size = (goffset) length;
        goffset offset = setting_offset (file_size);
        /* The sign test has to come first: -1 cast to gsize and increased by 2 wraps round to 1,
           which would pass the length test. */
        if (offset >= 0 && (gsize) offset + 2 <= length) {
            /* Stored little-endian, unlike the big-endian numbers of the zone files. */
            raw = itdb_le16 ((const guchar *) data + offset);
            have_value = TRUE;
        }
        g_free (data);
    }
    g_free (prefs);
    if (!have_value)
        return;

    /* Decoded into a local so that a refused value cannot replace the default already stored in
       the device. */
    gint shift = 0;
    if (!preferences_shift (file_size, raw, zoneinfo_dir, now, &shift))
        return;
    if (shift >= -MAX_SHIFT && shift <= MAX_SHIFT)
        device->timezone_shift = shift;
}

void
itdb_device_read_timezone_shift (Itdb_Device *device)
{
    g_return_if_fail (device);

    /* timezone is only valid once tzset has run. */
    tzset ();
    /* The C library counts timezone in seconds west of UTC, the device field in seconds east,
       hence the sign change: 18000 becomes -18000. */
    itdb_device_read_timezone_shift_with (device, (gint) -timezone, SYSTEM_ZONEINFO_DIR,
                                          (gint64) time (NULL));
}

/* Both conversions wrap in unsigned arithmetic so that no stored value can
 * overflow a signed type. */
gint64
device_time_mac_to_time_t (const Itdb_Device *device, guint64 mactime)
{
    g_return_val_if_fail (device, 0);
    /* 0 stands for no time set; converted like the rest it would turn into a date around 1904. */
    if (mactime == 0)
        return 0;
    /* The shift is widened as a signed number first, so that a negative one wraps correctly when
       made unsigned. With a shift of 3600, 2082848500 gives 100. */
    return (gint64) (mactime - (guint64) ITDB_MAC_EPOCH_OFFSET - (guint64) (gint64) device->timezone_shift);
}

/* Inverse of device_time_mac_to_time_t as long as timezone_shift is unchanged in between; reading
   a new shift between the two calls moves the time by the difference. */
guint64
device_time_time_t_to_mac (const Itdb_Device *device, gint64 timet)
{
    g_return_val_if_fail (device, 0);
    /* Keeps an unset time unset on the device instead of storing it as the start of 1970. */
    if (timet == 0)
        return 0;
    return (guint64) timet + (guint64) ITDB_MAC_EPOCH_OFFSET + (guint64) (gint64) device->timezone_shift;
}
