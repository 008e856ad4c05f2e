/* The master playlist's sort indexes: for title, artist, album, genre and
 * composer order the members' positions (type 52) and a jump table of
 * index letters (type 53), by which a device browses its library. */
#include <stdio.h>
#include <string.h>

#include "itdb_write_private.h"

static const gunichar2 NO_LETTER = 0x30;

gunichar2
jump_table_letter (const gchar *text)
{
    const gchar *p;

    if (!text)
    {
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "p != NULL");
        return NO_LETTER;
    }
    if (!g_utf8_validate (text, -1, NULL))
    {
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "g_utf8_validate (p, -1, NULL)");
        return NO_LETTER;
    }
    for (p = text; *p; p = g_utf8_next_char (p))
    {
        gunichar c = g_utf8_get_char (p);
        gunichar upper;
        gunichar2 *utf16;
        gunichar2 letter;
        GError *error = NULL;

        if (!g_unichar_isalnum (c))
            continue;
        if (!g_unichar_isalpha (c))
            return NO_LETTER;
        upper = g_unichar_toupper (c);
        utf16 = g_ucs4_to_utf16 (&upper, 1, NULL, NULL, &error);
        if (!utf16)
        {
            fprintf (stderr, "Error in UCS4 to UTF16 conversion: %s, original unichar: %x, toupper unichar: %x\n",
                     error ? error->message : "", c, upper);
            g_clear_error (&error);
            return NO_LETTER;
        }
        letter = utf16[0];
        g_free (utf16);
        return letter;
    }
    return NO_LETTER;
}

typedef struct
{
    gchar *key;
    gunichar2 letter;
} CachedKey;

static void
cached_key_free (gpointer p)
{
    CachedKey *c = p;
    g_free (c->key);
    g_free (c);
}

/* The key and letter of a chosen text; "" and 0x30 without one. Artists,
 * albums, genres and composers repeat across a library: each distinct text
 * is collated once (cache: text -> CachedKey). */
static void
make_key (GHashTable *cache, const gchar *text, gchar **key, gunichar2 *letter)
{
    CachedKey *c;

    if (!text)
    {
        *key = g_strdup ("");
        *letter = NO_LETTER;
        return;
    }
    c = g_hash_table_lookup (cache, text);
    if (!c)
    {
        c = g_new (CachedKey, 1);
        c->key = g_utf8_collate_key (text, -1);
        c->letter = jump_table_letter (text);
        g_hash_table_insert (cache, g_strdup (text), c);
    }
    *key = g_strdup (c->key);
    *letter = c->letter;
}

static const gchar *
first_set (const gchar *preferred, const gchar *plain)
{
    return preferred && *preferred ? preferred : plain;
}

GList *
mhod52_make_collate_keys (GList *members)
{
    GList *keys = NULL;
    gint32 count = (gint32) g_list_length (members), position = 0;
    GHashTable *cache = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, cached_key_free);

    for (GList *gl = members; gl; gl = gl->next, ++position)
    {
        Itdb_Track *tr = gl->data;
        TrackSortKeys *k;
        gchar *artist_text = NULL;
        const gchar *artist;

        if (!tr)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "tr");
            mhod52_free_collate_keys (keys);
            g_hash_table_destroy (cache);
            return NULL;
        }
        k = g_new0 (TrackSortKeys, 1);
        make_key (cache, first_set (tr->sort_album, tr->album), &k->album_key, &k->album_letter);
        make_key (cache, first_set (tr->sort_title, tr->title), &k->title_key, &k->title_letter);
        if (tr->sort_artist && *tr->sort_artist)
            artist = tr->sort_artist;
        else if (tr->artist && g_ascii_strncasecmp (tr->artist, "The ", 4) == 0)
            artist = artist_text = g_strdup_printf ("%s, The%c%c%c%c%c", tr->artist + 4, 1, 1, 1, 1, 1);
        else
            artist = tr->artist;
        make_key (cache, artist, &k->artist_key, &k->artist_letter);
        g_free (artist_text);
        make_key (cache, tr->genre, &k->genre_key, &k->genre_letter);
        make_key (cache, first_set (tr->sort_composer, tr->composer), &k->composer_key, &k->composer_letter);
        k->track_number = tr->track_number;
        k->disc_number = tr->disc_number;
        k->position = position;
        k->count = count;
        keys = g_list_prepend (keys, k);
    }
    g_hash_table_destroy (cache);
    return keys;
}

void
mhod52_free_collate_keys (GList *keys)
{
    for (GList *gl = keys; gl; gl = gl->next)
    {
        TrackSortKeys *k = gl->data;
        if (!k)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "ct");
            break;
        }
        g_free (k->album_key);
        g_free (k->title_key);
        g_free (k->artist_key);
        g_free (k->genre_key);
        g_free (k->composer_key);
        g_free (k);
    }
    g_list_free (keys);
}

/* Three-way comparison: a difference of two numbers could overflow. */
static gint
cmp_int (gint32 a, gint32 b)
{
    return (a > b) - (a < b);
}

static gint
cmp_album_tail (const TrackSortKeys *a, const TrackSortKeys *b)
{
    gint r = strcmp (a->album_key, b->album_key);
    if (r)
        return r;
    if ((r = cmp_int (a->disc_number, b->disc_number)))
        return r;
    if ((r = cmp_int (a->track_number, b->track_number)))
        return r;
    return strcmp (a->title_key, b->title_key);
}

gint
mhod52_sort_title (gconstpointer pa, gconstpointer pb)
{
    return strcmp (((const TrackSortKeys *) pa)->title_key, ((const TrackSortKeys *) pb)->title_key);
}

gint
mhod52_sort_album (gconstpointer pa, gconstpointer pb)
{
    return cmp_album_tail (pa, pb);
}

gint
mhod52_sort_artist (gconstpointer pa, gconstpointer pb)
{
    const TrackSortKeys *a = pa, *b = pb;
    gint r = strcmp (a->artist_key, b->artist_key);
    return r ? r : cmp_album_tail (a, b);
}

gint
mhod52_sort_genre (gconstpointer pa, gconstpointer pb)
{
    const TrackSortKeys *a = pa, *b = pb;
    gint r = strcmp (a->genre_key, b->genre_key);
    if (r)
        return r;
    if ((r = strcmp (a->artist_key, b->artist_key)))
        return r;
    return cmp_album_tail (a, b);
}

gint
mhod52_sort_composer (gconstpointer pa, gconstpointer pb)
{
    const TrackSortKeys *a = pa, *b = pb;
    gint r = strcmp (a->composer_key, b->composer_key);
    return r ? r : cmp_album_tail (a, b);
}

static gunichar2
letter_for (const TrackSortKeys *k, guint32 sort_type)
{
    switch (sort_type)
    {
    case 3: return k->title_letter;
    case 4: return k->album_letter;
    case 5: return k->artist_letter;
    case 7: return k->genre_letter;
    case 18: return k->composer_letter;
    default: return NO_LETTER;
    }
}

void
mk_mhod52 (FExport *fexp, MHODRequest *mhod)
{
    WContents *cts = fexp->wcontents;
    GCompareFunc compfunc = NULL;
    GList *jump = NULL;
    gunichar2 previous = 0;
    gint32 n, index = 0;

    if (!mhod->data.mhod52coltracks)
    {
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "mhod->data.mhod52coltracks");
        return;
    }
    if (!mhod->data.mhod52coltracks->data)
    {
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "mhod->data.mhod52coltracks->data");
        return;
    }
    switch (mhod->mhod52sorttype)
    {
    case 3: compfunc = mhod52_sort_title; break;
    case 4: compfunc = mhod52_sort_album; break;
    case 5: compfunc = mhod52_sort_artist; break;
    case 7: compfunc = mhod52_sort_genre; break;
    case 18: compfunc = mhod52_sort_composer; break;
    default:
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "compfunc");
        return;
    }
    /* g_list_sort is a stable merge sort. */
    mhod->data.mhod52coltracks = g_list_sort (mhod->data.mhod52coltracks, compfunc);
    n = ((TrackSortKeys *) mhod->data.mhod52coltracks->data)->count;

    put_header (cts, "mhod");
    put32int (cts, 24);
    put32int (cts, (guint32) (72 + 4 * n));
    put32int (cts, 52);
    put32_n0 (cts, 2);
    put32int (cts, mhod->mhod52sorttype);
    put32int (cts, (guint32) n);
    put_zeros (cts, 40);
    for (GList *gl = mhod->data.mhod52coltracks; gl; gl = gl->next, ++index)
    {
        TrackSortKeys *k = gl->data;
        gunichar2 letter = letter_for (k, mhod->mhod52sorttype);
        put32int (cts, (guint32) k->position);
        if (letter != previous || !jump)
        {
            LetterRange *range = g_new0 (LetterRange, 1);
            range->letter = letter;
            range->start = index;
            jump = g_list_prepend (jump, range);
            previous = letter;
        }
        ((LetterRange *) jump->data)->count++;
    }
    mhod->mhod52jumptable = g_list_reverse (jump);
}

void
mk_mhod53 (FExport *fexp, MHODRequest *mhod)
{
    WContents *cts = fexp->wcontents;
    guint32 k = g_list_length (mhod->mhod52jumptable);

    put_header (cts, "mhod");
    put32int (cts, 24);
    put32int (cts, 40 + 12 * k);
    put32int (cts, 53);
    put32_n0 (cts, 2);
    put32int (cts, mhod->mhod52sorttype);
    put32int (cts, k);
    put32_n0 (cts, 2);
    for (GList *gl = mhod->mhod52jumptable; gl; gl = gl->next)
    {
        LetterRange *range = gl->data;
        put16int (cts, range->letter);
        put16int (cts, 0);
        put32int (cts, (guint32) range->start);
        put32int (cts, (guint32) range->count);
    }
}

void
write_sort_indexes (FExport *fexp, Itdb_Playlist *mpl)
{
    static const guint32 sort_types[] = { 3, 5, 4, 7, 18 };
    GList *keys = mhod52_make_collate_keys (mpl->members);

    if (!keys)
        return;
    for (gsize i = 0; i < G_N_ELEMENTS (sort_types); ++i)
    {
        MHODRequest mhod = { TRUE, 52, { .mhod52coltracks = keys }, sort_types[i], NULL };
        mk_mhod (fexp, &mhod);
        keys = mhod.data.mhod52coltracks;
        mhod.type = 53;
        mk_mhod (fexp, &mhod);
        g_list_free_full (mhod.mhod52jumptable, g_free);
    }
    mhod52_free_collate_keys (keys);
}
