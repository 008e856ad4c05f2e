/* Property lists (binary or XML) read into a tree of GLib values. Binary
 * lists are turned into XML text by libplist first, so one walker serves
 * both forms. */
#include "itdb_bytes.h"
#include "itdb_plist.h"

#include <string.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <plist/plist.h>

#include "itdb_errors.h"
#include "itdb_file.h"

/* Deeper nesting than the XML parser itself accepts is refused in both
 * forms, which also bounds the recursion of the walkers below. */
#define PLIST_MAX_DEPTH 256

typedef GValue *(*PlistHandler) (xmlNode *node, guint depth, GError **error);

static GValue *parse_node (xmlNode *node, guint depth, GError **error);

/* Text of an element: the text and CDATA nodes beneath it. Entity
 * references are not expanded, so the text never outgrows the document. */
static void
collect_text (xmlNode *node, GString *out, guint depth)
{
    xmlNode *cur;

    if (depth > PLIST_MAX_DEPTH)
        return;
    for (cur = node->children; cur != NULL; cur = cur->next)
    {
        switch (cur->type)
        {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (cur->content != NULL)
                g_string_append (out, (const char *) cur->content);
            break;
        case XML_ELEMENT_NODE:
            collect_text (cur, out, depth + 1);
            break;
        default:
            break;
        }
    }
}

static gchar *
node_text (xmlNode *node)
{
    xmlNode *only = node->children;
    GString *out;

    /* Nearly every element holds one text node or nothing: copy it as is,
     * which keeps large lists cheap. */
    if (only == NULL)
        return g_strdup ("");
    if (only->next == NULL
        && (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE))
        return g_strdup (only->content != NULL ? (const char *) only->content : "");

    out = g_string_new (NULL);
    collect_text (node, out, 0);
    return g_string_free (out, FALSE);
}

static GValue *
new_value (GType type)
{
    GValue *value = g_new0 (GValue, 1);

    g_value_init (value, type);
    return value;
}

static void
plist_value_free (gpointer data)
{
    GValue *value = data;

    g_value_unset (value);
    g_free (value);
}

static GValue *
parse_integer (xmlNode *node, guint depth, GError **error)
{
    gchar *text = node_text (node);
    gchar *end = NULL;
    gint64 number;
    GValue *value;

    (void) depth;
    number = g_ascii_strtoll (text, &end, 0);
    if (end == NULL || *end != '\0')
    {
        g_set_error (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                     _("invalid integer value: %s"), text);
        g_free (text);
        return NULL;
    }
    g_free (text);
    value = new_value (G_TYPE_INT64);
    g_value_set_int64 (value, number);
    return value;
}

static GValue *
parse_real (xmlNode *node, guint depth, GError **error)
{
    gchar *text = node_text (node);
    gchar *end = NULL;
    gdouble number;
    GValue *value;

    (void) depth;
    number = g_ascii_strtod (text, &end);
    if (end == NULL || *end != '\0')
    {
        g_set_error (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                     _("invalid real value: %s"), text);
        g_free (text);
        return NULL;
    }
    g_free (text);
    value = new_value (G_TYPE_DOUBLE);
    g_value_set_double (value, number);
    return value;
}

static GValue *
parse_string (xmlNode *node, guint depth, GError **error)
{
    GValue *value = new_value (G_TYPE_STRING);

    (void) depth;
    (void) error;
    g_value_take_string (value, node_text (node));
    return value;
}

static GValue *
parse_boolean (xmlNode *node, guint depth, GError **error)
{
    const char *name = (const char *) node->name;
    gboolean truth;
    GValue *value;

    (void) depth;
    if (strcmp (name, "true") == 0)
        truth = TRUE;
    else if (strcmp (name, "false") == 0)
        truth = FALSE;
    else
    {
        g_set_error (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                     _("unexpected boolean value: %s"), name);
        return NULL;
    }
    value = new_value (G_TYPE_BOOLEAN);
    g_value_set_boolean (value, truth);
    return value;
}

static GValue *
parse_data (xmlNode *node, guint depth, GError **error)
{
    gchar *text = node_text (node);
    gsize len = 0;
    guchar *bytes;
    GValue *value;

    (void) depth;
    (void) error;
    bytes = g_base64_decode (text, &len);
    g_free (text);
    value = new_value (G_TYPE_GSTRING);
    g_value_take_boxed (value, g_string_new_len ((const char *) bytes, (gssize) len));
    g_free (bytes);
    return value;
}

static xmlNode *
skip_blanks (xmlNode *node)
{
    while (node != NULL && xmlIsBlankNode (node))
        node = node->next;
    return node;
}

static gboolean
is_element (const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE
        && strcmp ((const char *) node->name, name) == 0;
}

static GValue *
parse_dict (xmlNode *node, guint depth, GError **error)
{
    GHashTable *dict = g_hash_table_new_full (g_str_hash, g_str_equal,
                                              g_free, plist_value_free);
    xmlNode *cur = node->children;
    GValue *value;

    while (cur != NULL)
    {
        gchar *key;
        GValue *entry;

        cur = skip_blanks (cur);
        if (cur == NULL)
            break;
        while (cur != NULL && !is_element (cur, "key"))
            cur = cur->next;
        if (cur == NULL)
        {
            g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                                 _("Dict entry contains no <key> node"));
            break;
        }
        key = node_text (cur);
        cur = skip_blanks (cur->next);
        if (cur == NULL)
        {
            g_set_error (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                         _("<key> %s with no corresponding value node"), key);
            g_free (key);
            break;
        }
        entry = parse_node (cur, depth + 1, error);
        if (entry != NULL)
        {
            /* A repeated key keeps the later value. */
            g_hash_table_insert (dict, key, entry);
        }
        else
        {
            const char *why = (error != NULL && *error != NULL)
                ? (*error)->message : "value of unknown kind or no details";
            g_log (NULL, G_LOG_LEVEL_WARNING,
                   "Couldn't parse value for %s: %s", key, why);
            g_clear_error (error);
            g_free (key);
        }
        cur = cur->next;
    }

    if (error != NULL && *error != NULL)
    {
        g_hash_table_destroy (dict);
        return NULL;
    }
    value = new_value (G_TYPE_HASH_TABLE);
    g_value_take_boxed (value, dict);
    return value;
}

static GValue *parse_array (xmlNode *node, guint depth, GError **error);

static const struct
{
    const char *name;
    PlistHandler handler;
} plist_handlers[] = {
    { "integer", parse_integer },
    { "real", parse_real },
    { "string", parse_string },
    { "date", parse_string },
    { "true", parse_boolean },
    { "false", parse_boolean },
    { "data", parse_data },
    { "dict", parse_dict },
    { "array", parse_array },
};

static PlistHandler
find_handler (const xmlNode *node)
{
    gsize i;

    if (node->type != XML_ELEMENT_NODE || node->name == NULL)
        return NULL;
    for (i = 0; i < G_N_ELEMENTS (plist_handlers); i++)
        if (strcmp ((const char *) node->name, plist_handlers[i].name) == 0)
            return plist_handlers[i].handler;
    return NULL;
}

static GValue *
parse_node (xmlNode *node, guint depth, GError **error)
{
    PlistHandler handler = find_handler (node);

    if (handler == NULL)
        return NULL;
    if (depth > PLIST_MAX_DEPTH)
    {
        g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                             _("Property list nested too deeply"));
        return NULL;
    }
    return handler (node, depth, error);
}

static GValue *
parse_array (xmlNode *node, guint depth, GError **error)
{
    GArray *array = g_array_new (FALSE, TRUE, sizeof (GValue));
    xmlNode *cur;
    GValue *value;

    g_array_set_clear_func (array, (GDestroyNotify) g_value_unset);
    for (cur = node->children; cur != NULL; cur = cur->next)
    {
        GValue *element;

        if (find_handler (cur) == NULL)
            continue;
        element = parse_node (cur, depth + 1, error);
        if (element != NULL)
        {
            /* The holder's contents move into the array. */
            g_array_append_vals (array, element, 1);
            g_free (element);
        }
        else if (error != NULL && *error != NULL)
            break;      /* the array fails; later elements can't change that */
    }

    if (error != NULL && *error != NULL)
    {
        g_array_unref (array);
        return NULL;
    }
    value = new_value (G_TYPE_ARRAY);
    g_value_take_boxed (value, array);
    return value;
}

GValue *
itdb_plist_parse_xml (const char *data, gsize len, GError **error)
{
    xmlDoc *doc;
    xmlNode *root;
    xmlNode *cur;
    GValue *result;

    g_return_val_if_fail (data != NULL, NULL);

    /* Nothing is loaded from outside the buffer: no DTD, no entities, no
     * network. Failures are reported through the error, not on stderr. */
    doc = len <= (gsize) G_MAXINT
        ? xmlReadMemory (data, (int) len, "noname.xml", NULL,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)
        : NULL;
    if (doc == NULL)
    {
        g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                             _("Error during XML parsing of in-memory data"));
        return NULL;
    }
    root = xmlDocGetRootElement (doc);
    if (root == NULL)
    {
        g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                             _("Empty XML document"));
        xmlFreeDoc (doc);
        return NULL;
    }
    if (root->name == NULL || strcmp ((const char *) root->name, "plist") != 0)
    {
        g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                             _("XML document does not seem to be a plist document"));
        xmlFreeDoc (doc);
        return NULL;
    }
    cur = skip_blanks (root->children);
    if (cur == NULL)
    {
        g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                             _("Empty XML document"));
        xmlFreeDoc (doc);
        return NULL;
    }
    result = parse_node (cur, 1, error);
    xmlFreeDoc (doc);
    return result;
}

/* A binary list is checked before libplist sees it: the object graph must
 * be a tree-like DAG no deeper than the XML walker accepts, every reference
 * in range, dictionary keys strings, and the size it expands to (shared
 * objects are written out once per reference) bounded by the input size. */

typedef struct
{
    const guint8 *data;
    gsize len;
    guint offset_size;
    guint ref_size;
    guint64 num_objects;
    guint64 table_offset;
} BplistInfo;

static gboolean
bplist_object_offset (const BplistInfo *info, guint64 index, gsize *offset)
{
    guint64 at = info->table_offset + index * info->offset_size;
    guint64 off;

    if (index >= info->num_objects)
        return FALSE;
    off = itdb_be_n (info->data + at, info->offset_size);
    if (off < 8 || off >= info->table_offset)
        return FALSE;
    *offset = (gsize) off;
    return TRUE;
}

/* Reads a marker's element count (inline nibble or a following integer).
 * *body is set past the count. */
static gboolean
bplist_count (const BplistInfo *info, gsize offset, guint64 *count, gsize *body)
{
    guint8 marker = info->data[offset];
    guint8 nibble = marker & 0x0F;
    guint8 int_marker;
    guint size;

    if (nibble != 0x0F)
    {
        *count = nibble;
        *body = offset + 1;
        return TRUE;
    }
    if (offset + 2 > info->table_offset)
        return FALSE;
    int_marker = info->data[offset + 1];
    if ((int_marker & 0xF0) != 0x10 || (int_marker & 0x0F) > 3)
        return FALSE;
    size = 1u << (int_marker & 0x0F);
    if (offset + 2 + size > info->table_offset)
        return FALSE;
    *count = itdb_be_n (info->data + offset + 2, size);
    *body = offset + 2 + size;
    return TRUE;
}

typedef struct
{
    guint64 object;
    guint64 next;       /* next reference to visit */
    guint64 total;      /* references of the container */
    gsize refs;         /* where its references start */
    gboolean is_dict;
} BplistFrame;

static gboolean
bplist_check (const guint8 *data, gsize len)
{
    BplistInfo info;
    const guint8 *trailer;
    guint8 *state = NULL;       /* 0 unseen, 1 on the stack, 2 done */
    guint64 *cost = NULL;
    BplistFrame stack[PLIST_MAX_DEPTH + 1];
    guint depth = 0;
    guint64 top;
    guint64 limit;
    gboolean ok = FALSE;

    if (len < 8 + 32)
        return FALSE;
    trailer = data + len - 32;
    info.data = data;
    info.len = len;
    info.offset_size = trailer[6];
    info.ref_size = trailer[7];
    info.num_objects = itdb_be_n (trailer + 8, 8);
    top = itdb_be_n (trailer + 16, 8);
    info.table_offset = itdb_be_n (trailer + 24, 8);
    if (info.offset_size < 1 || info.offset_size > 8
        || info.ref_size < 1 || info.ref_size > 8)
        return FALSE;
    if (info.num_objects == 0 || top >= info.num_objects
        || info.table_offset < 8 || info.table_offset >= len - 32)
        return FALSE;
    if (info.num_objects > (len - 32 - info.table_offset) / info.offset_size)
        return FALSE;

    /* Real lists share short strings and numbers, which keeps their
     * expansion well below this. */
    limit = ((guint64) 256 << 10) + (guint64) len * 64;
    state = g_malloc0 (info.num_objects);
    cost = g_new0 (guint64, info.num_objects);

    /* Iterative depth-first walk; each container is expanded once and its
     * expanded size memoised. */
    {
        guint64 object = top;

        for (;;)
        {
            gsize offset;
            guint8 kind;
            guint64 count = 0;
            gsize body = 0;

            if (state[object] == 1)
                goto out;       /* a cycle */
            if (state[object] == 0)
            {
                if (!bplist_object_offset (&info, object, &offset))
                    goto out;
                kind = data[offset] >> 4;
                if (kind == 0xA || kind == 0xC || kind == 0xD)
                {
                    if (!bplist_count (&info, offset, &count, &body))
                        goto out;
                    if (kind == 0xD)
                    {
                        if (count > G_MAXUINT64 / 2)
                            goto out;
                        count *= 2;
                    }
                    if (count > (info.table_offset - body) / info.ref_size)
                        goto out;
                    if (depth >= PLIST_MAX_DEPTH)
                        goto out;
                    stack[depth].object = object;
                    stack[depth].next = 0;
                    stack[depth].total = count;
                    stack[depth].refs = body;
                    stack[depth].is_dict = (kind == 0xD);
                    depth++;
                    state[object] = 1;
                    cost[object] = 32;
                }
                else
                {
                    guint64 payload = 0;

                    if (kind == 0x4 || kind == 0x5 || kind == 0x6)
                    {
                        if (!bplist_count (&info, offset, &count, &body))
                            goto out;
                        payload = kind == 0x6 ? count * 2 : count;
                        if (count > info.table_offset
                            || payload > info.table_offset - body)
                            goto out;
                    }
                    /* Markup, plus escaping and Base64 growth. */
                    cost[object] = 32 + payload * 2;
                    state[object] = 2;
                }
            }

            /* Climb: add the finished object to its parent, then go on with
             * the parent's next reference. */
            for (;;)
            {
                BplistFrame *frame;
                guint64 child;

                if (depth == 0)
                {
                    ok = cost[top] <= limit;
                    goto out;
                }
                frame = &stack[depth - 1];
                if (state[object] == 2 && object != frame->object)
                {
                    cost[frame->object] += cost[object];
                    if (cost[frame->object] > limit)
                        goto out;
                }
                if (frame->next == frame->total)
                {
                    state[frame->object] = 2;
                    object = frame->object;
                    depth--;
                    continue;
                }
                child = itdb_be_n (data + frame->refs + frame->next * info.ref_size,
                                 info.ref_size);
                if (child >= info.num_objects)
                    goto out;
                if (frame->is_dict && frame->next < frame->total / 2)
                {
                    gsize key_offset;
                    guint8 key_kind;

                    if (!bplist_object_offset (&info, child, &key_offset))
                        goto out;
                    key_kind = data[key_offset] >> 4;
                    if (key_kind != 0x5 && key_kind != 0x6)
                        goto out;
                }
                frame->next++;
                object = child;
                break;
            }
        }
    }

out:
    g_free (state);
    g_free (cost);
    return ok;
}

gboolean
itdb_plist_binary_is_sound (const char *data, gsize len)
{
    g_return_val_if_fail (data != NULL, FALSE);

    return len <= G_MAXUINT32 && bplist_check ((const guint8 *) data, len);
}

static GValue *
parse_binary (const char *data, gsize len, GError **error)
{
    plist_t root = NULL;
    char *xml = NULL;
    uint32_t xml_len = 0;
    GValue *result = NULL;

    if (len > G_MAXUINT32 || !bplist_check ((const guint8 *) data, len))
        return NULL;
    plist_from_bin (data, (uint32_t) len, &root);
    if (root == NULL)
        return NULL;
    plist_to_xml (root, &xml, &xml_len);
    if (xml != NULL && xml_len > 0)
        result = itdb_plist_parse_xml (xml, xml_len, error);
    if (xml != NULL)
        plist_to_xml_free (xml);
    plist_free (root);
    return result;
}

static gboolean
is_binary (const char *data, gsize len)
{
    return len >= 8 && memcmp (data, "bplist00", 8) == 0;
}

GValue *
itdb_plist_parse_from_memory (const char *data, gsize len, GError **error)
{
    g_return_val_if_fail (data != NULL, NULL);

    if (is_binary (data, len))
        return parse_binary (data, len, error);
    return itdb_plist_parse_xml (data, len, error);
}

GValue *
itdb_plist_parse_from_file (const char *filename, GError **error)
{
    char *data = NULL;
    gsize len = 0;
    GValue *result;

    g_return_val_if_fail (filename != NULL, NULL);

    /* Only a regular file of a size the parsers can take. */
    if (!itdb_file_read_regular (filename, G_MAXINT32, &data, &len, NULL))
        return NULL;

    if (is_binary (data, len))
        result = parse_binary (data, len, error);
    else
        result = itdb_plist_parse_xml (data, len, error);
    g_free (data);
    return result;
}
