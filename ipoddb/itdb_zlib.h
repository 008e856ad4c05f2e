/* The compressed database "iTunesCDB": a plain file header followed by one
 * zlib stream that holds the database's sections. */
#ifndef ITDB_ZLIB_H
#define ITDB_ZLIB_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _FImport FImport;

/* A compressed file's header must be longer than this; the compression flag
 * is the byte at this offset. */
#define ITDB_ZLIB_HEADER_MIN 168

/* Largest inflated database accepted (bytes). */
#define ITDB_ZLIB_MAX_INFLATED ((gsize) 1 << 30)

/* Deflate's largest expansion: a 258-byte match costs at least two bits. */
#define ITDB_ZLIB_MAX_RATIO 1032

/* Most bytes a stream of srclen bytes may inflate to: srclen times the
 * format's ratio, never more than ITDB_ZLIB_MAX_INFLATED. */
gsize zlib_inflate_limit (gsize srclen);

/* Inflates the parse state's file contents in place: the header stays (its
 * flag cleared), the inflated sections follow it. Errors go into fimp->error. */
gboolean itdb_zlib_check_decompress_fimp (FImport *fimp);

/* Inflates one zlib stream of srclen bytes. With a null dest only the
 * inflated length is counted; otherwise dest receives at most *destlen bytes.
 * *destlen is set to the number of bytes produced. Returns a zlib status
 * (Z_OK on success, Z_BUF_ERROR when dest is too small or the count passes
 * zlib_inflate_limit (srclen), Z_DATA_ERROR for a bad or unfinished stream). */
int zlib_inflate (gchar *dest, const gchar *src, gsize srclen, gsize *destlen);

/* Buffer-level inflate used by itdb_zlib_check_decompress_fimp: replaces
 * *contents (of *length bytes, read from filename) by the header plus the
 * inflated bytes. FALSE with *error set on failure; the buffer is unchanged. */
gboolean itdb_zlib_inflate_contents (gchar **contents, gsize *length,
                                     const gchar *filename, GError **error);

/* Deflate for the writer: *contents holds *length assembled bytes of a
 * database; on success it is replaced by the header (flag set) and the
 * deflated sections, and *length by the new size. FALSE with *error set on
 * failure; the buffer is unchanged. The writer's own export state does not
 * exist yet: its compression step is this call on its buffer. */
gboolean itdb_zlib_compress_contents (gchar **contents, gsize *length, GError **error);

G_END_DECLS

#endif /* ITDB_ZLIB_H */
