/* The master playlist's sort indexes: for title, artist, album, genre and
 * composer order the members' positions (type 52) and a jump table of
 * index letters (type 53), by which a device browses its library. */
#include <stdio.h>
#include <string.h>

#include "itdb_write_private.h"

/* The letter given to texts that offer none: 0x30 is the character '0', so digits, empty and
   missing texts share one group. */
static const gunichar2 NO_LETTER = 0x30;

/* Skips leading characters that are neither letter nor digit and decides on the first that is:
   "(who" gives 'W', "99 days" gives 0x30. Null or invalid UTF-8 logs a warning and also gives
   0x30, so a damaged tag cannot stop the index. */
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
        /* A digit ends the search at once: "7 seas" is filed under 0x30, not under 'S'. */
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
        /* A range stores its letter in 16 bits, so the first UTF-16 unit stands for the whole
           character. */
        letter = utf16[0];
        g_free (utf16);
        return letter;
    }
    return NO_LETTER;
}

/* A distinct text's collation key, its letter and, once all are known,
 * its rank among the keys. */
typedef struct
{
    /* Owned by the entry, except in the caller's stack entry for missing texts: that one points to
       a literal and must stay out of the cache, whose destructor frees keys. */
    gchar *key;
    gunichar2 letter;
    /* Stays 0 until rank_keys has seen every key. */
    guint32 rank;
} CachedKey;

/* Value destructor of the cache, so destroying the table ends the life of each CachedKey pointer
   handed out by make_key. */
static void
cached_key_free (gpointer p)
{
    CachedKey *c = p;
    g_free (c->key);
    g_free (c);
}

/* The cached key of a chosen text; without one, the empty key and 0x30.
 * Artists, albums, genres and composers repeat across a library: each
 * distinct text is collated once (cache: text -> CachedKey). */
static CachedKey *
make_key (GHashTable *cache, CachedKey *none, const gchar *text)
{
    CachedKey *c;

    if (!text)
        return none;
    c = g_hash_table_lookup (cache, text);
    if (!c)
    {
        c = g_new (CachedKey, 1);
        c->key = g_utf8_collate_key (text, -1);
        c->letter = jump_table_letter (text);
        c->rank = 0;
        /* The table needs its own copy of the text, because the caller frees a rearranged artist
           name right after this call. */
        g_hash_table_insert (cache, g_strdup (text), c);
    }
    return c;
}

static const gchar *
first_set (const gchar *preferred, const gchar *plain)
{
    return preferred && *preferred ? preferred : plain;
}

/* The sort passes pointers to array slots that are themselves pointers, hence the double step.
   Collation keys are made for plain strcmp. */
static gint
compare_cached_keys (gconstpointer pa, gconstpointer pb, gpointer unused)
{
    (void) unused;
    return strcmp ((*(CachedKey *const *) pa)->key, (*(CachedKey *const *) pb)->key);
}

/* Ranks the keys: equal keys share a rank, and ranks order as the keys
 * do, so that the sorts compare numbers instead of strings. */
static void
rank_keys (GHashTable *cache, CachedKey *none)
{
    /* One more than the cache holds, for the entry of missing texts. */
    guint n = g_hash_table_size (cache) + 1, i = 0;
    CachedKey **all = g_new (CachedKey *, n);
    GHashTableIter iter;
    gpointer value;
    guint32 rank = 0;

    /* The empty key sorts before any other, so a missing text gets rank 0 and its tracks come
       first. */
    all[i++] = none;
    g_hash_table_iter_init (&iter, cache);
    while (g_hash_table_iter_next (&iter, NULL, &value))
        all[i++] = value;
    g_qsort_with_data (all, (gint) n, sizeof *all, compare_cached_keys, NULL);
    for (i = 0; i < n; ++i)
    {
        /* The rank grows only where neighbours differ: keys "", "a", "a", "b" get 0, 1, 1, 2. */
        if (i > 0 && strcmp (all[i - 1]->key, all[i]->key) != 0)
            ++rank;
        all[i]->rank = rank;
    }
    g_free (all);
}

/* Works in two passes: the first picks and caches five texts per member, the second copies ranks
   and letters into the rows, which is possible only once all texts are ranked. The caller frees
   the result with mhod52_free_collate_keys; a member without a track gives NULL. */
TrackSortSet *
mhod52_make_collate_keys (GList *members)
{
    enum { ALBUM, TITLE, ARTIST, GENRE, COMPOSER, FIELDS };
    guint count = g_list_length (members), position = 0;
    GHashTable *cache = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, cached_key_free);
    CachedKey none = { (gchar *) "", NO_LETTER, 0 };
    /* A flat table with FIELDS (5) slots per member: the artist of member 2 is at 2 * 5 + 2 = 12.
       The pointers are borrowed from the cache. */
    CachedKey **chosen = g_new (CachedKey *, (gsize) count * FIELDS);
    TrackSortSet *set;

    for (GList *gl = members; gl; gl = gl->next, ++position)
    {
        Itdb_Track *tr = gl->data;
        CachedKey **c = chosen + (gsize) position * FIELDS;
        gchar *artist_text = NULL;
        const gchar *artist;

        if (!tr)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "tr");
            g_free (chosen);
            g_hash_table_destroy (cache);
            return NULL;
        }
        c[ALBUM] = make_key (cache, &none, first_set (tr->sort_album, tr->album));
        c[TITLE] = make_key (cache, &none, first_set (tr->sort_title, tr->title));
        /* An explicit sort artist is used as it stands. Otherwise a leading "The ", in any case,
           moves behind the name: "The Example" is collated as "Example, The" plus five bytes of
           value 1, so it also gets the letter 'E'. */
        if (tr->sort_artist && *tr->sort_artist)
            artist = tr->sort_artist;
        else if (tr->artist && g_ascii_strncasecmp (tr->artist, "The ", 4) == 0)
            artist = artist_text = g_strdup_printf ("%s, The%c%c%c%c%c", tr->artist + 4, 1, 1, 1, 1, 1);
        else
            artist = tr->artist;
        c[ARTIST] = make_key (cache, &none, artist);
        g_free (artist_text);
        c[GENRE] = make_key (cache, &none, tr->genre);
        c[COMPOSER] = make_key (cache, &none, first_set (tr->sort_composer, tr->composer));
    }
    rank_keys (cache, &none);

    set = g_new0 (TrackSortSet, 1);
    set->count = count;
    set->keys = g_new0 (TrackSortKeys, MAX (count, 1));
    set->order = g_new (TrackSortKeys *, MAX (count, 1));
    position = 0;
    for (GList *gl = members; gl; gl = gl->next, ++position)
    {
        Itdb_Track *tr = gl->data;
        TrackSortKeys *k = &set->keys[position];
        CachedKey **c = chosen + (gsize) position * FIELDS;

        k->album_key = c[ALBUM]->rank;
        k->album_letter = c[ALBUM]->letter;
        k->title_key = c[TITLE]->rank;
        k->title_letter = c[TITLE]->letter;
        k->artist_key = c[ARTIST]->rank;
        k->artist_letter = c[ARTIST]->letter;
        k->genre_key = c[GENRE]->rank;
        k->genre_letter = c[GENRE]->letter;
        k->composer_key = c[COMPOSER]->rank;
        k->composer_letter = c[COMPOSER]->letter;
        k->track_number = tr->track_number;
        k->disc_number = tr->disc_number;
        /* The place in the playlist before sorting; this is the number the index finally stores. */
        k->position = (gint32) position;
        k->count = (gint32) count;
        /* The first sort starts from the members in reverse order. */
        set->order[count - 1 - position] = k;
    }
    /* The rows hold only numbers by now, so the texts and keys can go. */
    g_free (chosen);
    g_hash_table_destroy (cache);
    return set;
}

/* The order array points into the keys array, so the rows are not freed one by one. */
void
mhod52_free_collate_keys (TrackSortSet *set)
{
    if (!set)
        return;
    g_free (set->keys);
    g_free (set->order);
    g_free (set);
}

/* Three-way comparison: a difference of two numbers could overflow. */
static gint
cmp_int (gint32 a, gint32 b)
{
    return (a > b) - (a < b);
}

static gint
cmp_key (guint32 a, guint32 b)
{
    return (a > b) - (a < b);
}

/* The shared tie-breaker: album, disc, track number, then title. Disc 1 track 9 therefore comes
   before disc 2 track 1. */
static gint
cmp_album_tail (const TrackSortKeys *a, const TrackSortKeys *b)
{
    gint r = cmp_key (a->album_key, b->album_key);
    if (r)
        return r;
    if ((r = cmp_int (a->disc_number, b->disc_number)))
        return r;
    if ((r = cmp_int (a->track_number, b->track_number)))
        return r;
    return cmp_key (a->title_key, b->title_key);
}

/* Compares titles alone; equal titles keep the order the array had before this sort. */
gint
mhod52_sort_title (gconstpointer pa, gconstpointer pb)
{
    return cmp_key (((const TrackSortKeys *) pa)->title_key, ((const TrackSortKeys *) pb)->title_key);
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
    gint r = cmp_key (a->artist_key, b->artist_key);
    return r ? r : cmp_album_tail (a, b);
}

/* Within a genre, tracks are grouped by artist before the album order applies. */
gint
mhod52_sort_genre (gconstpointer pa, gconstpointer pb)
{
    const TrackSortKeys *a = pa, *b = pb;
    gint r = cmp_key (a->genre_key, b->genre_key);
    if (r)
        return r;
    if ((r = cmp_key (a->artist_key, b->artist_key)))
        return r;
    return cmp_album_tail (a, b);
}

gint
mhod52_sort_composer (gconstpointer pa, gconstpointer pb)
{
    const TrackSortKeys *a = pa, *b = pb;
    gint r = cmp_key (a->composer_key, b->composer_key);
    return r ? r : cmp_album_tail (a, b);
}

/* Unwraps the array slots and calls the comparison function carried in the user data, so the
   comparers above can take plain rows. */
static gint
compare_entries (gconstpointer pa, gconstpointer pb, gpointer compfunc)
{
    return ((GCompareFunc) compfunc) (*(TrackSortKeys *const *) pa, *(TrackSortKeys *const *) pb);
}

/* Must know the same sort types as the switch in mk_mhod52, and return the letter of that sort's
   first key, or ranges would not match the order. */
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

/* Sorts the shared set in place, writes the positions and collects the letter ranges for mk_mhod53
   in the same walk. A refused request writes nothing. */
void
mk_mhod52 (FExport *fexp, MHODRequest *mhod)
{
    WContents *cts = fexp->wcontents;
    TrackSortSet *set = mhod->data.mhod52coltracks;
    GCompareFunc compfunc = NULL;
    GList *jump = NULL;
    gunichar2 previous = 0;
    gint32 n;
    guchar *b;

    if (!set)
    {
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "mhod->data.mhod52coltracks");
        return;
    }
    if (set->count == 0)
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
    /* A stable sort of the previous index's order. */
    g_qsort_with_data (set->order, (gint) set->count, sizeof *set->order, compare_entries, compfunc);
    n = set->order[0]->count;

    put_header (cts, "mhod");
    put32int (cts, 24);
    /* The fixed part takes 72 bytes and each position 4: three members make 84. */
    put32int (cts, (guint32) (72 + 4 * n));
    put32int (cts, 52);
    put32_n0 (cts, 2);
    put32int (cts, mhod->mhod52sorttype);
    put32int (cts, (guint32) n);
    put_zeros (cts, 40);
    /* Space for all positions is taken at once and filled directly, so store32 has to be told the
       byte order. */
    b = wcontents_append (cts, 4 * (gsize) set->count);
    for (guint index = 0; index < set->count; ++index)
    {
        const TrackSortKeys *k = set->order[index];
        gunichar2 letter = letter_for (k, mhod->mhod52sorttype);
        store32 (b + 4 * index, (guint32) k->position, cts->reversed);
        /* A range opens at the first row and at each change of letter: A, A, B gives A from 0 with
           2 and B from 2 with 1. */
        if (letter != previous || !jump)
        {
            LetterRange *range = g_new0 (LetterRange, 1);
            range->letter = letter;
            range->start = (gint32) index;
            jump = g_list_prepend (jump, range);
            previous = letter;
        }
        ((LetterRange *) jump->data)->count++;
    }
    /* Ranges were prepended, so the list is turned round to ascending start. */
    mhod->mhod52jumptable = g_list_reverse (jump);
}

/* Needs the ranges mk_mhod52 left in the same request. The fixed part takes 40 bytes and each
   range 12, so two ranges make 64. */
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
write_sort_indexes (FExport *fexp, Itdb_Playlist *mpl, guint32 *count)
{
    /* The order matters: each sort starts from the result of the one before, so ties in a later
       index follow the earlier ones. */
    static const guint32 sort_types[] = { 3, 5, 4, 7, 18 };
    TrackSortSet *keys = mhod52_make_collate_keys (mpl->members);

    if (!keys || keys->count == 0)
    {
        mhod52_free_collate_keys (keys);
        return;
    }
    for (gsize i = 0; i < G_N_ELEMENTS (sort_types); ++i)
    {
        /* One request serves both types, which is how the jump table gets from type 52 to type 53. */
        MHODRequest mhod = { TRUE, 52, { .mhod52coltracks = keys }, sort_types[i], NULL };
        for (gint32 type = 52; type <= 53; ++type)
        {
            /* Only a record that moved the write position is counted, so a refused one leaves the
               count right. */
            guint64 before = fexp->wcontents->pos;
            mhod.type = type;
            mk_mhod (fexp, &mhod);
            if (fexp->wcontents->pos != before)
                ++*count;
        }
        /* The ranges belong to this sort type and are freed once type 53 is written. */
        g_list_free_full (mhod.mhod52jumptable, g_free);
    }
    mhod52_free_collate_keys (keys);
}
