/* The SQLite side databases of devices that keep "iTunesCDB": rebuilt from
 * the music database in a private work folder and staged into
 * "iTunes Library.itlp" beside it. */
#ifndef ITDB_SQLITE_H
#define ITDB_SQLITE_H

#include <glib.h>

#include "itdb_itunesdb.h"

G_BEGIN_DECLS

/* Writes "Library.itdb" of itdb into folder; 0 on success, -1 otherwise.
 * albums, artists and composers are the writer's tables (track -> id). */
gint itdb_sqlite_write_library (Itdb_iTunesDB *itdb, GHashTable *albums, GHashTable *artists,
                                GHashTable *composers, const gchar *folder);

G_END_DECLS

#endif /* ITDB_SQLITE_H */
