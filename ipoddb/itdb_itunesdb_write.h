/* Writing a music database back to a device: "iTunesDB" or the compressed
 * "iTunesCDB", with its side files, and the housekeeping after a write. */
#ifndef ITDB_ITUNESDB_WRITE_H
#define ITDB_ITUNESDB_WRITE_H

#include <glib.h>

#include "itdb_itunesdb.h"

G_BEGIN_DECLS

/* Writes the database to its device ("iTunesCDB" with an empty "iTunesDB"
 * beside it when the device keeps SQLite databases, else "iTunesDB"), the
 * side files the device needs ("iTunes Library.itlp", "iTunesSD"), and
 * then tidies the iTunes folder. A failure leaves every file on the device
 * as it was. Renumbers the database (see itdb_write_file_internal). */
gboolean itdb_write (Itdb_iTunesDB *itdb, GError **error);

/* Writes the database to filename (null: its own file name). The side files
 * still go to the device; the device's play-count files are deleted only
 * when filename is the device's own database. The write reorders the tracks
 * (master playlist first), renumbers them from 52, assigns album, artist
 * and composer ids, recounts the playlists and sets the version to 48,
 * whatever its outcome once the preparation has passed. On success the
 * database's filename names the written file. */
gboolean itdb_write_file_internal (Itdb_iTunesDB *itdb, const gchar *filename, GError **error);

gboolean itdb_start_sync (Itdb_iTunesDB *itdb);
gboolean itdb_stop_sync (Itdb_iTunesDB *itdb);

/* After a write: "Play Counts" becomes "Play Counts.bak"; "OTGPlaylistInfo",
 * "iTunesShuffle" and "iTunesStats" are deleted. Every step runs; the first
 * failure is reported. */
gboolean itdb_rename_files (const gchar *mountpoint, GError **error);

void error_no_itunes_dir (const gchar *mountpoint, GError **error);

/* The chapter atoms as the writer stores them, in the given byte order. */
GByteArray *itdb_chapterdata_to_bytes (const Itdb_Chapterdata *chapterdata, gboolean reversed);

void itdb_path_to_device_form (gchar *path);
void itdb_path_from_device_form (gchar *path);
time_t itdb_current_time (void);
time_t itdb_time_host_to_db (time_t t);
time_t itdb_time_db_to_host (time_t t);

G_END_DECLS

#endif /* ITDB_ITUNESDB_WRITE_H */
