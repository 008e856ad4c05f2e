/* The library's one way to put a file in place: written under a temporary
 * name beside the target, flushed to the disk, given the old file's mode
 * and renamed over the target. Internal to the library.
 *
 * The temporary file is made exclusively (O_EXCL, through no link) under
 * an unpredictable name, with mode 0600 while it is written. When complete
 * it gets the mode of the regular file it replaces, or a new file's usual
 * mode (0666 less the umask) where there is none; a link in the target's
 * place is replaced, never written through. A write that fails removes
 * the temporary file and leaves an old target as it was. The rename is
 * followed by a flush of the folder's entries, so the name is on the disk
 * when the commit returns. Starting a write removes the temporaries of
 * this library that a process that no longer runs left in the folder;
 * those of a live process stay.
 *
 * Errors: every call that fails sets GError (G_FILE_ERROR, from the system
 * error) when one is given, and leaves errno at the system error, for
 * callers that report a failure in words of their own. */
#ifndef ITDB_SAFE_WRITE_H
#define ITDB_SAFE_WRITE_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _ItdbSafeWrite ItdbSafeWrite;

/* Starts a write of path: its temporary file made; null on failure. */
ItdbSafeWrite *itdb_safe_write_begin (const gchar *path, GError **error);
/* The descriptor of the temporary file, open for writing. */
int itdb_safe_write_fd (const ItdbSafeWrite *sw);
/* Appends every byte; FALSE on a short or failed write. */
gboolean itdb_safe_write_data (ItdbSafeWrite *sw, const void *data, gsize len, GError **error);
/* Completes the temporary file (its final mode set, flushed, closed)
 * without putting it in place yet; a failure removes it. */
gboolean itdb_safe_write_finish (ItdbSafeWrite *sw, GError **error);
/* Finishes the file when that is still to do, renames it over the target
 * and frees sw, in every case. */
gboolean itdb_safe_write_commit (ItdbSafeWrite *sw, GError **error);
/* Removes the temporary file and frees sw; null is allowed. */
void itdb_safe_write_abort (ItdbSafeWrite *sw);

/* The whole of data put in place at path. */
gboolean itdb_safe_write_file (const gchar *path, const void *data, gsize len, GError **error);

/* Copies what is left of from into to: "Error while reading from '%s' (%s)."
 * (from_name) or "Error while writing to '%s' (%s)." (to_name). */
gboolean itdb_copy_fd (int from, const gchar *from_name, int to, const gchar *to_name,
                       GError **error);

/* A copy of from_file in a finished temporary beside to_file, not yet in
 * place; null on failure, in the words of itdb_cp ("Error opening '%s' for
 * reading (%s).", "... for writing ...", "Error when closing '%s' (%s).",
 * and those of itdb_copy_fd). */
ItdbSafeWrite *itdb_safe_write_copy (const gchar *from_file, const gchar *to_file, GError **error);

G_END_DECLS

#endif /* ITDB_SAFE_WRITE_H */
