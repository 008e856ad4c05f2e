/* Property lists (binary or XML) read into a tree of GLib values: XML text
 * through libxml2's tree, binary lists by a reader of their own layout. */
#include "itdb_bytes.h"
#include "itdb_plist.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "itdb_errors.h"
#include "itdb_file.h"

/* The limits of one read, in both forms and as the program's other
 * property-list reader has them: containers nested at most this deep
 * (which also bounds the recursion of the walkers below), and at most this
 * many values and keys built. */
#define PLIST_MAX_DEPTH 64
#define PLIST_MAX_OBJECTS ((guint64) 2097152)

typedef GValue *(*PlistHandler) (xmlNode *node, guint depth, GError **error);

static GValue *parse_node (xmlNode *node, guint depth, GError **error);
static GValue *parse_dict (xmlNode *node, guint depth, GError **error);
static GValue *parse_array (xmlNode *node, guint depth, GError **error);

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

/* An integer's text as the C library reads it with base 0, save that a
 * value past the signed 64-bit range and within the unsigned one (as
 * persistent ids are written) keeps its 64 bits; beyond both it is the
 * nearest limit's. */
static gint64
integer_bits (const gchar *text, gchar **end)
{
    const gchar *p = text;

    while (g_ascii_isspace (*p))
        p++;
    if (*p == '-')
        return g_ascii_strtoll (text, end, 0);
    return (gint64) g_ascii_strtoull (text, end, 0);
}

static GValue *
parse_integer (xmlNode *node, guint depth, GError **error)
{
    gchar *text = node_text (node);
    gchar *end = NULL;
    gint64 number;
    GValue *value;

    (void) depth;
    number = integer_bits (text, &end);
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
    if (depth > PLIST_MAX_DEPTH && (handler == parse_dict || handler == parse_array))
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

/* What libxml2 builds per node of a document (an element, a run of text, a
 * comment, an attribute, a reference...), with the allocator's share. */
#define PLIST_XML_NODE_COST ((guint64) 128)

static guint64 bplist_built_limit (gsize len);

/* Past the first occurrence of end at or after i; the text's end when none. */
static gsize
xml_past (const char *text, gsize len, gsize i, const char *end)
{
    gsize n = strlen (end);

    while (i + n <= len)
    {
        const char *at = memchr (text + i, end[0], len - i);

        if (at == NULL)
            break;
        i = (gsize) (at - text);
        if (i + n <= len && memcmp (at, end, n) == 0)
            return i + n;
        i++;
    }
    return len;
}

/* Past the '>' that closes a tag begun at i, quoted attribute values and a
 * document type's internal subset skipped; *attributes counts the '=' of
 * the tag outside quotes. */
static gsize
xml_past_tag (const char *text, gsize len, gsize i, guint64 *attributes)
{
    char quote = 0;
    guint subset = 0;

    for (; i < len; i++)
    {
        char c = text[i];

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[')
            subset++;
        else if (c == ']')
            subset = subset > 0 ? subset - 1 : 0;
        else if (c == '=')
            (*attributes)++;
        else if (c == '>' && subset == 0)
            return i + 1;
    }
    return len;
}

/* Counts what the parser would build for the text from its markup alone,
 * before anything is built: more elements than values and keys (with the
 * "plist" element), or more nodes than the bytes a list of this size may
 * build, refuse it (*refusal says which). Text that is no well-formed
 * markup passes; the parser judges it. */
static gboolean
xml_within_limits (const char *text, gsize len, const char **refusal)
{
    const guint64 max_nodes = bplist_built_limit (len) / PLIST_XML_NODE_COST;
    guint64 elements = 0;
    guint64 nodes = 0;
    gsize i = 0;

    while (i < len)
    {
        const char *lt = memchr (text + i, '<', len - i);
        gsize at = lt != NULL ? (gsize) (lt - text) : len;
        const char *rest;
        gsize left;

        /* A run of text, split at each reference. */
        if (at > i)
        {
            const char *amp = text + i;

            nodes++;
            while ((amp = memchr (amp, '&', (gsize) (text + at - amp))) != NULL)
            {
                nodes++;
                amp++;
            }
        }
        if (lt == NULL)
            break;
        rest = text + at;
        left = len - at;
        /* Every markup but an end tag is a node. */
        if (left < 2 || rest[1] != '/')
            nodes++;
        if (left >= 4 && memcmp (rest, "<!--", 4) == 0)
            i = xml_past (text, len, at + 4, "-->");
        else if (left >= 9 && memcmp (rest, "<![CDATA[", 9) == 0)
            i = xml_past (text, len, at + 9, "]]>");
        else if (left >= 2 && memcmp (rest, "<?", 2) == 0)
            i = xml_past (text, len, at + 2, "?>");
        else if (left >= 2 && (rest[1] == '!' || rest[1] == '/'))
            i = xml_past_tag (text, len, at + 2, &nodes);
        else
        {
            elements++;
            i = xml_past_tag (text, len, at + 1, &nodes);
        }
        if (elements > PLIST_MAX_OBJECTS + 1)
        {
            *refusal = _("Property list holds too many values");
            return FALSE;
        }
        if (nodes > max_nodes)
        {
            *refusal = _("Property list too large to read");
            return FALSE;
        }
    }
    return TRUE;
}

GValue *
itdb_plist_parse_xml (const char *data, gsize len, GError **error)
{
    xmlDoc *doc;
    xmlNode *root;
    xmlNode *cur;
    GValue *result;
    const char *refusal = NULL;

    g_return_val_if_fail (data != NULL, NULL);

    /* Each element gives at most one value or key: counted before the
     * document is built. */
    if (!xml_within_limits (data, len, &refusal))
    {
        g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE, refusal);
        return NULL;
    }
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

/* Binary lists are read here, without libplist: every offset, count and
 * reference is checked against the file, containers are walked with an
 * explicit stack, and what reading builds is held to the same limits as the
 * program's other property-list reader: nesting, objects (values and keys,
 * a shared object counted per reference) and bytes built. */

#define BPLIST_MAX_DEPTH PLIST_MAX_DEPTH
#define BPLIST_MAX_OBJECTS PLIST_MAX_OBJECTS
/* Seconds from 1970 to 2001, the binary form's epoch. */
#define BPLIST_EPOCH 978307200

/* What reading builds beyond the payloads, by measure: an array element
 * and the holder it passes through; a dictionary entry's holder, key and
 * share of the table's arrays; a container's own record with its first
 * buckets or room. */
#define BPLIST_VALUE_COST ((guint64) (2 * sizeof (GValue) + 16))
#define BPLIST_ENTRY_COST ((guint64) (sizeof (GValue) + 72))
#define BPLIST_CONTAINER_COST ((guint64) 256)

typedef struct
{
    gpointer box;       /* the GArray or GHashTable being filled */
    guint64 object;
    gsize refs;         /* where its references start */
    guint64 count;      /* entries */
    guint64 next;
    gboolean is_dict;
} BplistFrame;

typedef struct
{
    const guint8 *data;
    gsize len;
    guint offset_size;
    guint ref_size;
    guint64 num_objects;
    guint64 top;
    gsize table;
    BplistFrame stack[BPLIST_MAX_DEPTH];
    guint depth;
    guint64 objects;
    guint64 bytes;
    guint64 limit;
    const char *refusal;  /* set when a limit refused the list */
} BplistReader;

static guint64
bplist_built_limit (gsize len)
{
    const guint64 ceiling = (guint64) 1 << 30;
    const guint64 floor = (guint64) 16 << 20;

    if ((guint64) len >= (ceiling - floor) / 256)
        return ceiling;
    return MIN (ceiling, floor + 256 * (guint64) len);
}

static gboolean
bplist_charge (BplistReader *r, guint64 objects, guint64 bytes)
{
    if (objects > BPLIST_MAX_OBJECTS - r->objects)
    {
        r->refusal = _("Property list holds too many values");
        return FALSE;
    }
    if (bytes > r->limit - r->bytes)
    {
        r->refusal = _("Property list too large to read");
        return FALSE;
    }
    r->objects += objects;
    r->bytes += bytes;
    return TRUE;
}

static gboolean
bplist_trailer (BplistReader *r)
{
    const guint8 *trailer;
    guint64 table;
    guint64 end;

    if (r->len < 8 + 32 || memcmp (r->data, "bplist00", 8) != 0)
        return FALSE;
    trailer = r->data + r->len - 32;
    r->offset_size = trailer[6];
    r->ref_size = trailer[7];
    r->num_objects = itdb_be_n (trailer + 8, 8);
    r->top = itdb_be_n (trailer + 16, 8);
    table = itdb_be_n (trailer + 24, 8);
    end = r->len - 32;
    if (r->offset_size < 1 || r->offset_size > 8
        || r->ref_size < 1 || r->ref_size > 8)
        return FALSE;
    if (table < 8 || table >= end || r->num_objects == 0 || r->top >= r->num_objects)
        return FALSE;
    if (r->num_objects > (end - table) / r->offset_size)
        return FALSE;
    r->table = (gsize) table;
    return TRUE;
}

static gboolean
bplist_offset (const BplistReader *r, guint64 object, gsize *offset)
{
    guint64 at;

    if (object >= r->num_objects)
        return FALSE;
    at = itdb_be_n (r->data + r->table + object * r->offset_size, r->offset_size);
    if (at < 8 || at >= r->table)
        return FALSE;
    *offset = (gsize) at;
    return TRUE;
}

/* An object's count: the marker's low nibble, or an integer object after
 * it. *body is set past the count. */
static gboolean
bplist_count (const BplistReader *r, gsize offset, guint64 *count, gsize *body)
{
    guint8 nibble = r->data[offset] & 0x0F;
    guint8 int_marker;
    gsize size;

    if (nibble != 0x0F)
    {
        *count = nibble;
        *body = offset + 1;
        return TRUE;
    }
    if (offset + 2 > r->table)
        return FALSE;
    int_marker = r->data[offset + 1];
    if ((int_marker & 0xF0) != 0x10 || (int_marker & 0x0F) > 3)
        return FALSE;
    size = (gsize) 1 << (int_marker & 0x0F);
    if (offset + 2 + size > r->table)
        return FALSE;
    *count = itdb_be_n (r->data + offset + 2, size);
    *body = offset + 2 + size;
    return TRUE;
}

/* A string object's text (ASCII bytes as they are, UTF-16 big-endian as
 * UTF-8 with a lone surrogate left out) and its length in bytes. */
static gchar *
bplist_string (BplistReader *r, gsize offset, gsize *length)
{
    guint8 kind = r->data[offset] >> 4;
    guint64 count = 0;
    guint64 bytes;
    gsize body = 0;
    const guint8 *p;
    GString *out;
    guint64 i;

    if ((kind != 0x5 && kind != 0x6) || !bplist_count (r, offset, &count, &body))
        return NULL;
    bytes = kind == 0x6 ? count * 2 : count;
    if (count > r->table || bytes > r->table - body)
        return NULL;
    /* UTF-8 takes at most three bytes per UTF-16 unit. */
    if (!bplist_charge (r, 0, kind == 0x6 ? count * 3 : count))
        return NULL;
    p = r->data + body;
    if (kind == 0x5)
    {
        *length = (gsize) count;
        return g_strndup ((const gchar *) p, (gsize) count);
    }
    out = g_string_sized_new ((gsize) count);
    for (i = 0; i < count; i++)
    {
        gunichar unit = (gunichar) itdb_be_n (p + 2 * i, 2);

        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count)
        {
            gunichar low = (gunichar) itdb_be_n (p + 2 * i + 2, 2);

            if (low >= 0xDC00 && low < 0xE000)
            {
                g_string_append_unichar (out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i++;
                continue;
            }
        }
        if (unit < 0xD800 || unit >= 0xE000)
            g_string_append_unichar (out, unit);
    }
    *length = out->len;
    return g_string_free (out, FALSE);
}

/* A date as its XML form names it: whole seconds (cut toward zero) in UTC.
 * The form's years have four digits: an instant before or after them is the
 * first or last it names (0001-01-01T00:00:00Z, 9999-12-31T23:59:59Z), and
 * one that is no number the epoch. */
static gchar *
bplist_date_text (gdouble seconds)
{
    const gdouble first = -63113904000.0;
    const gdouble last = 252423993599.0;
    time_t when;
    struct tm parts;
    char text[24];

    if (isnan (seconds))
        seconds = 0;
    seconds = trunc (seconds);
    seconds = seconds < first ? first : seconds > last ? last : seconds;
    when = (time_t) ((gint64) seconds + BPLIST_EPOCH);
    if (gmtime_r (&when, &parts) == NULL
        || strftime (text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return g_strdup ("2001-01-01T00:00:00Z");
    return g_strdup (text);
}

/* A scalar object into a new value; NULL when it is malformed or over a
 * limit (r->refusal then says which). */
static GValue *
bplist_scalar (BplistReader *r, gsize offset)
{
    guint8 marker = r->data[offset];
    guint8 kind = marker >> 4;
    guint8 nibble = marker & 0x0F;
    GValue *value;

    switch (kind)
    {
    case 0x0:
        /* null and fill hold no value */
        if (nibble != 0x8 && nibble != 0x9)
            return NULL;
        value = new_value (G_TYPE_BOOLEAN);
        g_value_set_boolean (value, nibble == 0x9);
        return value;
    case 0x1:
    {
        gsize size;
        const guint8 *p;
        guint64 number;

        if (nibble > 4)
            return NULL;
        size = (gsize) 1 << nibble;
        if (offset + 1 + size > r->table)
            return NULL;
        p = r->data + offset + 1;
        value = new_value (G_TYPE_INT64);
        /* 1, 2 and 4 bytes unsigned, 8 signed; 16 (a signed 128-bit
         * number, written for values past the signed 64-bit range) its low
         * 8 bytes: the 64 bits every value a writer gives it has, as the XML
         * text of such a value reads. */
        number = size == 16 ? itdb_be_n (p + 8, 8) : itdb_be_n (p, size);
        g_value_set_int64 (value, (gint64) number);
        return value;
    }
    case 0x2:
    case 0x3:
    {
        gsize size = (gsize) 1 << nibble;
        guint64 bits;
        gdouble number;

        if ((kind == 0x3 && nibble != 3) || (kind == 0x2 && nibble != 2 && nibble != 3)
            || offset + 1 + size > r->table)
            return NULL;
        bits = itdb_be_n (r->data + offset + 1, size);
        if (size == 4)
        {
            guint32 narrow = (guint32) bits;
            gfloat single;

            memcpy (&single, &narrow, sizeof single);
            number = single;
        }
        else
            memcpy (&number, &bits, sizeof number);
        if (kind == 0x3)
        {
            /* Its short text is in the value's cost. */
            gchar *text = bplist_date_text (number);

            value = new_value (G_TYPE_STRING);
            g_value_take_string (value, text);
            return value;
        }
        value = new_value (G_TYPE_DOUBLE);
        g_value_set_double (value, number);
        return value;
    }
    case 0x4:
    {
        guint64 count = 0;
        gsize body = 0;

        if (!bplist_count (r, offset, &count, &body) || count > r->table - body)
            return NULL;
        if (!bplist_charge (r, 0, count + sizeof (GString)))
            return NULL;
        value = new_value (G_TYPE_GSTRING);
        g_value_take_boxed (value, g_string_new_len ((const char *) r->data + body, (gssize) count));
        return value;
    }
    case 0x5:
    case 0x6:
    {
        gsize length = 0;
        gchar *text = bplist_string (r, offset, &length);

        if (text == NULL)
            return NULL;
        value = new_value (G_TYPE_STRING);
        g_value_take_string (value, text);
        return value;
    }
    case 0x8:
    {
        /* A reference of 1 to 8 bytes, unsigned, as the XML form writes
         * it: a dictionary of one "CF$UID". */
        gsize size = (gsize) nibble + 1;
        GHashTable *dict;
        GValue *number;

        if (size > 8 || offset + 1 + size > r->table
            || !bplist_charge (r, 2, BPLIST_CONTAINER_COST + BPLIST_ENTRY_COST))
            return NULL;
        number = new_value (G_TYPE_INT64);
        g_value_set_int64 (number, (gint64) itdb_be_n (r->data + offset + 1, size));
        dict = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, plist_value_free);
        g_hash_table_insert (dict, g_strdup ("CF$UID"), number);
        value = new_value (G_TYPE_HASH_TABLE);
        g_value_take_boxed (value, dict);
        return value;
    }
    default:
        return NULL;
    }
}

/* Whether object is a container open on the stack: a cycle. */
static gboolean
bplist_open (const BplistReader *r, guint64 object)
{
    guint i;

    for (i = 0; i < r->depth; i++)
        if (r->stack[i].object == object)
            return TRUE;
    return FALSE;
}

/* Object into a new value: a scalar whole, a container empty and pushed
 * for its entries. NULL when malformed or over a limit. */
static GValue *
bplist_value (BplistReader *r, guint64 object)
{
    gsize offset;
    guint8 kind;
    guint64 count = 0;
    gsize refs = 0;
    gboolean is_dict;
    BplistFrame *frame;
    GValue *value;

    if (!bplist_offset (r, object, &offset))
        return NULL;
    kind = r->data[offset] >> 4;
    /* Arrays, sets (read as arrays) and dictionaries. */
    if (kind != 0xA && kind != 0xC && kind != 0xD)
        return bplist_scalar (r, offset);
    is_dict = kind == 0xD;
    if (!bplist_count (r, offset, &count, &refs) || bplist_open (r, object)
        || count > (r->table - refs) / r->ref_size / (is_dict ? 2 : 1))
        return NULL;
    if (r->depth >= BPLIST_MAX_DEPTH)
    {
        r->refusal = _("Property list nested too deeply");
        return NULL;
    }
    /* Every entry is charged before room is made for it. */
    if (!bplist_charge (r, is_dict ? 2 * count : count,
                        BPLIST_CONTAINER_COST
                        + count * (is_dict ? BPLIST_ENTRY_COST : BPLIST_VALUE_COST)))
        return NULL;
    if (is_dict)
    {
        value = new_value (G_TYPE_HASH_TABLE);
        g_value_take_boxed (value, g_hash_table_new_full (g_str_hash, g_str_equal,
                                                          g_free, plist_value_free));
    }
    else
    {
        GArray *array = g_array_sized_new (FALSE, TRUE, sizeof (GValue), (guint) count);

        g_array_set_clear_func (array, (GDestroyNotify) g_value_unset);
        value = new_value (G_TYPE_ARRAY);
        g_value_take_boxed (value, array);
    }
    frame = &r->stack[r->depth++];
    frame->box = g_value_get_boxed (value);
    frame->object = object;
    frame->refs = refs;
    frame->count = count;
    frame->next = 0;
    frame->is_dict = is_dict;
    return value;
}

/* One entry of the innermost container read into it; FALSE when it fails. */
static gboolean
bplist_entry (BplistReader *r, GError **error)
{
    BplistFrame *frame = &r->stack[r->depth - 1];
    gpointer box = frame->box;
    guint64 i = frame->next++;
    GValue *value;

    if (frame->is_dict)
    {
        guint64 key_ref = itdb_be_n (r->data + frame->refs + i * r->ref_size, r->ref_size);
        guint64 value_ref = itdb_be_n (r->data + frame->refs + (frame->count + i) * r->ref_size,
                                       r->ref_size);
        gsize key_offset;
        gsize length = 0;
        gchar *key;

        if (!bplist_offset (r, key_ref, &key_offset))
            return FALSE;
        key = bplist_string (r, key_offset, &length);
        if (key == NULL)
            return FALSE;
        /* A key cut at a zero byte could merge with another. */
        if (strlen (key) != length)
        {
            g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE,
                                 _("Property list key holds a zero byte"));
            g_free (key);
            return FALSE;
        }
        value = bplist_value (r, value_ref);
        if (value == NULL)
        {
            g_free (key);
            return FALSE;
        }
        /* A repeated key keeps the later value. */
        g_hash_table_insert (box, key, value);
        return TRUE;
    }
    value = bplist_value (r, itdb_be_n (r->data + frame->refs + i * r->ref_size, r->ref_size));
    if (value == NULL)
        return FALSE;
    /* The holder's contents move into the array; a container pushed for
     * its entries is filled through the boxed pointer its frame keeps. */
    g_array_append_vals (box, value, 1);
    g_free (value);
    return TRUE;
}

/* What building an object costs: the objects and bytes charged for it and
 * for everything below it, and the containers nested in it. */
typedef struct
{
    guint64 objects;
    guint64 bytes;
    guint height;
} BplistCost;

typedef struct
{
    guint64 object;
    gsize refs;
    guint64 count;
    guint64 next;
    gboolean is_dict;
    BplistCost sum;     /* its own charge and its entries' so far */
} BplistStep;

/* A scalar's charge, as the builders below make it; FALSE when it is no
 * scalar the reader takes. */
static gboolean
bplist_scalar_cost (const BplistReader *r, gsize offset, BplistCost *cost)
{
    guint8 kind = r->data[offset] >> 4;
    guint64 count = 0;
    gsize body = 0;

    memset (cost, 0, sizeof *cost);
    switch (kind)
    {
    case 0x4:
    case 0x5:
    case 0x6:
        if (!bplist_count (r, offset, &count, &body) || count > r->table
            || (kind == 0x6 ? count * 2 : count) > r->table - body)
            return FALSE;
        cost->bytes = kind == 0x4 ? count + sizeof (GString) : kind == 0x6 ? count * 3 : count;
        return TRUE;
    case 0x8:
        cost->objects = 2;
        cost->bytes = BPLIST_CONTAINER_COST + BPLIST_ENTRY_COST;
        return TRUE;
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
        return TRUE;
    default:
        return FALSE;
    }
}

/* Sums are held just past the limits, so that they cannot wrap. */
static void
bplist_cost_add (const BplistReader *r, BplistCost *into, const BplistCost *part)
{
    into->objects = MIN (into->objects + part->objects, BPLIST_MAX_OBJECTS + 1);
    into->bytes = MIN (into->bytes + part->bytes, r->limit + 1);
    into->height = MAX (into->height, part->height);
}

/* Whether cost, below depth open containers, passes a limit; r->refusal
 * then says which. */
static gboolean
bplist_cost_over (BplistReader *r, const BplistCost *cost, guint depth)
{
    if (cost->height + depth > BPLIST_MAX_DEPTH)
        r->refusal = _("Property list nested too deeply");
    else if (cost->objects > BPLIST_MAX_OBJECTS)
        r->refusal = _("Property list holds too many values");
    else if (cost->bytes > r->limit)
        r->refusal = _("Property list too large to read");
    return r->refusal != NULL;
}

/* The containers measured so far, by object: only what references of the
 * file reach, never an array sized by the count the trailer states. */
typedef struct
{
    GHashTable *memo;   /* object + 1 -> BplistCost */
    BplistStep stack[BPLIST_MAX_DEPTH];
    guint depth;
} BplistMeasure;

static const BplistCost *
bplist_measured (const BplistMeasure *m, guint64 object)
{
    return g_hash_table_lookup (m->memo, GSIZE_TO_POINTER ((gsize) object + 1));
}

/* Measures object into *into, or opens it on the stack; FALSE when it is
 * malformed or over a limit (r->refusal set). */
static gboolean
bplist_measure_visit (BplistReader *r, BplistMeasure *m, guint64 object, BplistCost *into)
{
    gsize offset;
    guint8 kind;
    guint64 count = 0;
    gsize refs = 0;
    gboolean is_dict;
    BplistStep *step;
    const BplistCost *known;
    guint i;

    if (object >= r->num_objects)
        return FALSE;
    known = bplist_measured (m, object);
    if (known != NULL)
    {
        bplist_cost_add (r, into, known);
        return !bplist_cost_over (r, known, m->depth);
    }
    if (!bplist_offset (r, object, &offset))
        return FALSE;
    kind = r->data[offset] >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD)
    {
        BplistCost cost;

        if (!bplist_scalar_cost (r, offset, &cost))
            return FALSE;
        bplist_cost_add (r, into, &cost);
        return TRUE;
    }
    /* A container still open below is a cycle. */
    for (i = 0; i < m->depth; i++)
        if (m->stack[i].object == object)
            return FALSE;
    is_dict = kind == 0xD;
    if (!bplist_count (r, offset, &count, &refs)
        || count > (r->table - refs) / r->ref_size / (is_dict ? 2 : 1))
        return FALSE;
    if (m->depth >= BPLIST_MAX_DEPTH)
    {
        r->refusal = _("Property list nested too deeply");
        return FALSE;
    }
    step = &m->stack[m->depth];
    memset (step, 0, sizeof *step);
    step->object = object;
    step->refs = refs;
    step->count = count;
    step->is_dict = is_dict;
    step->sum.objects = MIN (is_dict ? 2 * count : count, BPLIST_MAX_OBJECTS + 1);
    step->sum.bytes = MIN (BPLIST_CONTAINER_COST
                           + count * (is_dict ? BPLIST_ENTRY_COST : BPLIST_VALUE_COST),
                           r->limit + 1);
    if (bplist_cost_over (r, &step->sum, m->depth))
        return FALSE;
    m->depth++;
    return TRUE;
}

/* The cost of the whole list, shared objects counted per reference,
 * without building anything: FALSE when it is malformed or over a limit. */
static gboolean
bplist_measure (BplistReader *r)
{
    BplistMeasure *m = g_new0 (BplistMeasure, 1);
    BplistCost total = { 1, BPLIST_VALUE_COST, 0 };
    gboolean ok;

    m->memo = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, g_free);
    ok = bplist_measure_visit (r, m, r->top, &total);
    while (ok && m->depth > 0)
    {
        BplistStep *step = &m->stack[m->depth - 1];
        guint64 i;

        if (step->next == step->count)
        {
            BplistCost done = step->sum;
            BplistCost *into;

            done.height++;
            g_hash_table_insert (m->memo, GSIZE_TO_POINTER ((gsize) step->object + 1),
                                 g_memdup2 (&done, sizeof done));
            m->depth--;
            into = m->depth > 0 ? &m->stack[m->depth - 1].sum : &total;
            bplist_cost_add (r, into, &done);
            ok = !bplist_cost_over (r, into, m->depth);
            continue;
        }
        i = step->next++;
        if (step->is_dict)
        {
            guint64 key_ref = itdb_be_n (r->data + step->refs + i * r->ref_size, r->ref_size);
            gsize key_offset;
            BplistCost key;

            if (!bplist_offset (r, key_ref, &key_offset)
                || ((r->data[key_offset] >> 4) != 0x5 && (r->data[key_offset] >> 4) != 0x6)
                || !bplist_scalar_cost (r, key_offset, &key))
            {
                ok = FALSE;
                break;
            }
            bplist_cost_add (r, &step->sum, &key);
            ok = bplist_measure_visit (r, m,
                                       itdb_be_n (r->data + step->refs + (step->count + i) * r->ref_size,
                                                  r->ref_size),
                                       &step->sum);
        }
        else
            ok = bplist_measure_visit (r, m,
                                       itdb_be_n (r->data + step->refs + i * r->ref_size, r->ref_size),
                                       &step->sum);
    }
    if (ok)
        ok = !bplist_cost_over (r, &total, 0);
    g_hash_table_destroy (m->memo);
    g_free (m);
    return ok;
}

static GValue *
parse_binary (const char *data, gsize len, GError **error)
{
    BplistReader *r;
    GValue *root = NULL;
    gboolean ok;

    if (len > G_MAXUINT32)
        return NULL;
    r = g_new0 (BplistReader, 1);
    r->data = (const guint8 *) data;
    r->len = len;
    r->limit = bplist_built_limit (len);
    /* Nothing is built for a list that would pass a limit. */
    if (!bplist_trailer (r) || !bplist_measure (r))
    {
        if (r->refusal != NULL)
            g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE, r->refusal);
        g_free (r);
        return NULL;
    }
    ok = bplist_charge (r, 1, BPLIST_VALUE_COST)
        && (root = bplist_value (r, r->top)) != NULL;
    while (ok && r->depth > 0)
    {
        BplistFrame *frame = &r->stack[r->depth - 1];

        if (frame->next == frame->count)
        {
            r->depth--;
            continue;
        }
        ok = bplist_entry (r, error);
    }
    if (!ok)
    {
        if (r->refusal != NULL && (error == NULL || *error == NULL))
            g_set_error_literal (error, ITDB_DEVICE_ERROR, ITDB_DEVICE_ERROR_CODE, r->refusal);
        if (root != NULL)
            plist_value_free (root);
        root = NULL;
    }
    g_free (r);
    return root;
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
