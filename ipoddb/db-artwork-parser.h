/* Reader of the record format shared by ArtworkDB and Photo Database. */
#ifndef DB_ARTWORK_PARSER_H
#define DB_ARTWORK_PARSER_H

#include <glib.h>

#include "db-parse-context.h"

G_BEGIN_DECLS

typedef struct _Itdb_iTunesDB Itdb_iTunesDB;
typedef struct _Itdb_PhotoDB Itdb_PhotoDB;

/* Reads the ArtworkDB of itdb's device and gives each track its cover.
 * 0 when the file was read, -1 otherwise. */
int ipod_parse_artwork_db (Itdb_iTunesDB *itdb);
/* Reads the Photo Database of photodb's device into it. 0 or -1. */
int ipod_parse_photo_db (Itdb_PhotoDB *photodb);
/* Walks a whole database file from its root context. */
void parse_mhfd (DBParseContext *ctx);

/* No writer exists for this format: both return -1. */
int ipod_write_artwork_db (Itdb_iTunesDB *itdb);
int ipod_write_photo_db (Itdb_PhotoDB *photodb);

G_END_DECLS

#endif /* DB_ARTWORK_PARSER_H */
