/* Error domains and message translation of the iPod database library. */
#include <libintl.h>

#include "itdb_errors.h"

GQuark
itdb_file_error_quark (void)
{
    static gsize quark = 0;
    if (g_once_init_enter (&quark))
        g_once_init_leave (&quark, g_quark_from_static_string ("itdb-file-error-quark"));
    return (GQuark) quark;
}

GQuark
itdb_device_error_quark (void)
{
    static gsize quark = 0;
    if (g_once_init_enter (&quark))
        g_once_init_leave (&quark, g_quark_from_static_string ("itdb-device-error-quark"));
    return (GQuark) quark;
}

const gchar *
itdb_translate (const gchar *text)
{
    return g_dgettext (ITDB_TEXT_DOMAIN, text);
}
