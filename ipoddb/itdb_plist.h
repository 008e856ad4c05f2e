/* Reads a binary or XML property list into a tree of GLib values.
 *
 * dict    -> boxed GHashTable (gchar* key -> GValue* holder)
 * array   -> boxed GArray of GValue (inline)
 * integer -> gint64, real -> gdouble, true/false -> gboolean
 * string, date -> string, data -> boxed GString (raw bytes)
 *
 * The caller releases the root with g_value_unset() and g_free(). */
#ifndef ITDB_PLIST_H
#define ITDB_PLIST_H

#include <glib.h>
#include <glib-object.h>

G_BEGIN_DECLS

GValue *itdb_plist_parse_from_file (const char *filename, GError **error);
/* A binary list reads only when every offset and reference is in range,
 * with no cycle, no key with a zero byte, and within the limits of nesting
 * (64 containers), values (2,097,152, keys included, a shared object
 * counted per reference) and bytes built (16 MiB plus 256 per byte of
 * input, at most 1 GiB). */
GValue *itdb_plist_parse_from_memory (const char *data, gsize len,
                                      GError **error);
/* XML text only; no binary detection. */
GValue *itdb_plist_parse_xml (const char *data, gsize len, GError **error);

G_END_DECLS

#endif /* ITDB_PLIST_H */
