/* Reading files from a device. A device's file system is outside input: a
 * FIFO or device node under a database's name would block an open or never
 * end, so only regular files are read, opened without blocking. */
#ifndef ITDB_FILE_H
#define ITDB_FILE_H

#include <glib.h>
#include <sys/stat.h>

G_BEGIN_DECLS

/* The largest files the readers take whole into memory: a database
 * ("iTunesDB", or "iTunesCDB", which inflates to no more than this either),
 * and an artwork or photo database. A copier can refuse a larger file
 * before it moves a byte of it. */
#define ITDB_ITUNESDB_FILE_MAX ((gsize) 1 << 30)
#define ITDB_ARTWORKDB_FILE_MAX ((gsize) 64 << 20)

/* Opens path read-only without blocking and returns the descriptor when it is
 * a regular file, with its attributes in *st (may be NULL). Returns -1 with
 * errno set otherwise (EISDIR for a folder, EINVAL for anything else that is
 * not a regular file, ELOOP for a symlink when follow_links is FALSE). */
int itdb_file_open_regular (const gchar *path, gboolean follow_links, struct stat *st);

/* The whole regular file in a new NUL-terminated buffer; a symbolic link is
 * not followed (ELOOP), since a device file must not lead off the device. A
 * file larger than
 * max_size (0: no limit) is refused. A file that shrinks while it is read
 * gives what is there. Errors are GLib file errors. */
gboolean itdb_file_read_regular (const gchar *path, gsize max_size,
                                 gchar **data, gsize *length, GError **error);

/* A reader the program may put in place of the plain one above (a volume
 * that may stop answering needs reads with a deadline): same contract, the
 * buffer allocated with g_malloc. NULL restores the plain reader. */
typedef gboolean (*ItdbFileReaderFunc) (const gchar *path, gsize max_size,
                                        gchar **data, gsize *length, GError **error);
void itdb_set_file_reader (ItdbFileReaderFunc reader);
ItdbFileReaderFunc itdb_get_file_reader (void);

/* Up to size bytes from the start of the regular file at path (no link
 * followed) into buffer: the count, or -1 with errno set. */
gssize itdb_file_read_head (const gchar *path, gpointer buffer, gsize size);

/* The program's reader in place of the plain head read (same contract);
 * NULL restores the plain one. */
typedef gssize (*ItdbHeadReaderFunc) (const gchar *path, gpointer buffer, gsize size);
void itdb_set_head_reader (ItdbHeadReaderFunc reader);
ItdbHeadReaderFunc itdb_get_head_reader (void);

G_END_DECLS

#endif /* ITDB_FILE_H */
