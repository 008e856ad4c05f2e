/* Shared by the fuzz targets: the library's warnings and diagnostic lines
 * are expected on bad input and would only slow the run down. */
#ifndef FUZZ_UTIL_H
#define FUZZ_UTIL_H

#include <glib.h>

static void
fuzz_quiet_log (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
    (void) domain;
    (void) level;
    (void) message;
    (void) data;
}

static void
fuzz_quiet_print (const gchar *text)
{
    (void) text;
}

/* Drops every GLib log message and g_print line from here on. */
static void
fuzz_quiet (void)
{
    g_log_set_default_handler (fuzz_quiet_log, NULL);
    g_set_print_handler (fuzz_quiet_print);
}

#endif /* FUZZ_UTIL_H */
