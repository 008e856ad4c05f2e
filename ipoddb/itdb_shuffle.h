/* The shuffle database "iTunesSD" that iPod shuffle models play from. */
#ifndef ITDB_SHUFFLE_H
#define ITDB_SHUFFLE_H

#include <glib.h>

#include "itdb_itunesdb.h"

G_BEGIN_DECLS

/* Writes "iTunesSD" in the device's iTunes folder, then tidies the folder
 * (itdb_rename_files). Reorders and renumbers the database as the database
 * writer does. */
gboolean itdb_shuffle_write (Itdb_iTunesDB *itdb, GError **error);

/* Writes the shuffle database to filename; the old file stays on failure. */
gboolean itdb_shuffle_write_file (Itdb_iTunesDB *itdb, const gchar *filename, GError **error);

G_END_DECLS

#endif /* ITDB_SHUFFLE_H */
