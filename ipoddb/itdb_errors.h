/* Error domains of the iPod database library and its translation domain. */
#ifndef ITDB_ERRORS_H
#define ITDB_ERRORS_H

#include <glib.h>

G_BEGIN_DECLS

/* Domain "itdb-file-error-quark". */
#define ITDB_FILE_ERROR itdb_file_error_quark ()

typedef enum
{
    ITDB_FILE_ERROR_SEEK = 0,
    ITDB_FILE_ERROR_CORRUPT = 1,
    ITDB_FILE_ERROR_NOTFOUND = 2,
    ITDB_FILE_ERROR_ITDB_CORRUPT = 4
} ItdbFileError;

GQuark itdb_file_error_quark (void);

/* The writers' general failure: callers expect code -1 without a domain of
 * its own, and GLib refuses domain 0, so the file domain carries it. */
#define ITDB_WRITER_ERROR ITDB_FILE_ERROR
#define ITDB_WRITER_ERROR_FAILED (-1)

/* Sets the writers' general failure with a fixed (already translated) text. */
#define itdb_set_writer_error_literal(error, message) \
    g_set_error_literal ((error), ITDB_WRITER_ERROR, ITDB_WRITER_ERROR_FAILED, (message))

/* Domain "itdb-device-error-quark": property-list errors, code 0. */
#define ITDB_DEVICE_ERROR itdb_device_error_quark ()
#define ITDB_DEVICE_ERROR_CODE 0

GQuark itdb_device_error_quark (void);

/* The library's messages are translated in this gettext domain. */
#define ITDB_TEXT_DOMAIN "TrelvonLib"

const gchar *itdb_translate (const gchar *text) G_GNUC_FORMAT (1);

G_END_DECLS

/* Library-internal shorthand for translated messages. */
#ifdef ITDB_COMPILATION
#define _(text) itdb_translate (text)
#define N_(text) (text)
#endif

#endif /* ITDB_ERRORS_H */
