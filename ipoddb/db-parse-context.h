/* A view of one record span of an artwork or photo database held in memory. */
#ifndef DB_PARSE_CONTEXT_H
#define DB_PARSE_CONTEXT_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _Itdb_DB Itdb_DB;

typedef struct _DBParseContext DBParseContext;

struct _DBParseContext
{
    const guchar *buffer;       /* first byte of the span */
    const guchar *cur_pos;      /* equal to buffer throughout */
    gint64 header_len;          /* 0 until the header is checked */
    gint64 total_len;           /* span length, then the record's own total length */
    guint32 byte_order;         /* 1234 or 4321 */
    Itdb_DB *db;
    gchar *file_data;           /* root context only: the file read whole */
    GList **artwork;            /* ArtworkDB: collected Itdb_Artwork; else null */
};

/* Null for a missing, unmappable or larger than 64 MiB file. */
DBParseContext *db_parse_context_new_from_file (const char *filename, Itdb_DB *db);
/* A root context over bytes the caller keeps alive. */
DBParseContext *db_parse_context_new (const guchar *buffer, gsize len, guint32 byte_order);
void db_parse_context_destroy (DBParseContext *ctx);

/* Child context at offset inside ctx's span, or null. */
DBParseContext *db_parse_context_get_sub_context (DBParseContext *ctx, gint64 offset);
/* Child context at ctx's header length, or null. */
DBParseContext *db_parse_context_get_next_child (DBParseContext *ctx);
/* Bytes left in the span. */
gint64 db_parse_context_get_remaining_length (DBParseContext *ctx);

/* TRUE when the span holds at least 8 bytes, the tag matches and the header
 * length is at least min_header_len and fits the span; sets header_len. */
gboolean db_parse_context_check_header (DBParseContext *ctx, const char *tag,
                                        gint64 min_header_len);
/* Reads the record's total length (offset 8) into total_len; FALSE when it
 * is below header_len or beyond the span. */
gboolean db_parse_context_read_total_len (DBParseContext *ctx);

/* Integers at an offset of the record, in the database's byte order. The
 * caller has checked the offset against header_len; outside the span they
 * give 0. */
guint8 db_parse_context_get_u8 (DBParseContext *ctx, gint64 offset);
guint16 db_parse_context_get_u16 (DBParseContext *ctx, gint64 offset);
guint32 db_parse_context_get_u32 (DBParseContext *ctx, gint64 offset);
guint64 db_parse_context_get_u64 (DBParseContext *ctx, gint64 offset);

G_END_DECLS

#endif /* DB_PARSE_CONTEXT_H */
