/* Track records: creation, the defaults applied when a track joins a
 * database, copying, freeing, lookup by id and the (unsupported) thumbnail
 * setters. */
#include <string.h>

#include "itdb_itunesdb.h"
#include "itdb_private.h"
#include "itdb_device.h"
#include "itdb_artwork.h"
#include "itdb_thumb.h"

/* A track and its private part in one allocation: every track the library
 * makes is one. A private part put in its place later (the writer gives a
 * track without one its own) is freed on its own. A parsed track's texts
 * lie in the text store of its parse; a field that points into it is not
 * freed on its own (itdb_track_replace_text puts a new text in its place). */
typedef struct
{
    /* Must stay the first member: functions here cast an Itdb_Track pointer to TrackBlock and
       back, and g_free on the track releases the whole block. */
    Itdb_Track track;
    Itdb_Track_Private priv;
    /* Null for a track that was not given a store. Otherwise the track holds one reference, so the
       blocks outlive every text field that points into them. */
    ItdbTextStore *texts;
} TrackBlock;

/* ---- text stores --------------------------------------------------------- */

/* Blocks of this size take the short texts; a long one gets a block of its
 * own. (Below malloc's threshold for a mapping of its own, which would
 * hide the blocks from the heap's count.) */
#define TEXT_BLOCK_SIZE (64 * 1024)
/* 65536 / 8 = 8192 bytes, terminator included. A text of 8191 bytes still goes into a shared
   block, one of 8192 bytes gets its own. This also limits what is left over at the end of a shared
   block to less than 8192 bytes. */
#define TEXT_LONG (TEXT_BLOCK_SIZE / 8)
/* Kinds run from 0 to 31. A text of a kind outside that range is stored without looking for an
   equal one. */
#define TEXT_KINDS 32

typedef struct
{
    /* Addresses kept as integers, since ordering pointers into different allocations is undefined
       in C. The range is half open: end is the first byte past the block. */
    guintptr start;
    guintptr end;
} TextBlock;

/* One text in the table of repeated texts. */
typedef struct
{
    /* Kept so that most unequal texts are rejected without memcmp, and so that growing the table
       needs no rehash. */
    guint32 hash;
    guint32 len;
    const gchar *text;          /* null for a free slot */
} TextSlot;

struct _ItdbTextStore
{
    /* One reference for the creator and one for each track that took the store. Changed
       atomically. */
    gint refs;
    /* The order must hold after every insertion, because text_block_before searches it by halving. */
    GArray *blocks;             /* TextBlock, in address order */
    gchar *room;                /* the unused end of the newest short block */
    gsize room_len;
    /* While the parse runs: the repeated texts (open addressing, at most
     * half full) and the last one of each kind. */
    TextSlot *slots;
    /* Slot count minus one. The count is a power of two, so a bitwise and with the mask wraps an
       index round the table. */
    guint32 slot_mask;
    guint32 slots_used;
    /* Borrowed pointers into the blocks, or null before the first text of a kind. */
    const gchar *last[TEXT_KINDS];
};

/* Has to be a power of two, or slot_mask would skip slots. */
#define TEXT_SLOTS_FIRST 1024

/* The caller owns the first reference and gives it up with itdb_text_store_unref. Tracks add their
   own through itdb_track_take_texts_internal. */
ItdbTextStore *
itdb_text_store_new (void)
{
    ItdbTextStore *store = g_new0 (ItdbTextStore, 1);
    store->refs = 1;
    store->blocks = g_array_new (FALSE, FALSE, sizeof (TextBlock));
    store->slots = g_new0 (TextSlot, TEXT_SLOTS_FIRST);
    store->slot_mask = TEXT_SLOTS_FIRST - 1;
    return store;
}

/* The index of the last block that starts at or before at, or -1. Compared
 * as addresses: a text of another allocation lies outside every block. */
static gssize
text_block_before (const ItdbTextStore *store, guintptr at)
{
    const TextBlock *blocks = (const TextBlock *) (gpointer) store->blocks->data;
    /* Signed, so that an empty array gives hi = -1 and the result -1. With blocks starting at 100,
       300 and 500 and at = 350, mid = 1 is noted as found, then mid = 2 is too high, and 1 is
       returned. The caller still has to check the end of that block. */
    gssize lo = 0, hi = (gssize) store->blocks->len - 1, found = -1;
    while (lo <= hi)
    {
        gssize mid = lo + (hi - lo) / 2;
        if (blocks[mid].start <= at)
        {
            found = mid;
            lo = mid + 1;
        }
        else
            hi = mid - 1;
    }
    return found;
}

/* *hint: the block the last text was found in, or -1; the texts of one
 * track mostly share a block. */
static gboolean
text_store_holds (const ItdbTextStore *store, const gchar *text, gssize *hint)
{
    const TextBlock *blocks = (const TextBlock *) (gpointer) store->blocks->data;
    guintptr at = (guintptr) text;
    gssize i = *hint;

    /* The hint must come from the same store. Blocks are only added while the store lives, so an
       older index stays within the array, and the range is checked again before it is believed. */
    if (i >= 0 && at >= blocks[i].start && at < blocks[i].end)
        return TRUE;
    i = text_block_before (store, at);
    if (i >= 0 && at < blocks[i].end)
    {
        *hint = i;
        return TRUE;
    }
    return FALSE;
}

static gchar *
text_store_block (ItdbTextStore *store, gsize len)
{
    /* The new block goes right after the last one that starts below it, which keeps the address
       order. In an empty store the search gives -1, so the block lands at index 0. */
    TextBlock block;
    gchar *start = g_malloc (len);
    block.start = (guintptr) start;
    block.end = block.start + len;
    g_array_insert_val (store->blocks, (guint) (text_block_before (store, block.start) + 1),
                        block);
    return start;
}

/* The length and the first and last eight bytes, mixed: texts of a kind
 * seldom agree in all three, and equal ones are compared whole. */
static guint32
text_hash (const gchar *text, gsize len)
{
    /* Short texts leave the rest of head and tail zero. For 11 bytes, head takes bytes 0 to 7 and
       tail bytes 8 to 10. For 20 bytes, tail takes bytes 12 to 19, and bytes 8 to 11 do not enter
       the hash at all, which is why a hit still needs memcmp. */
    guint64 head = 0, tail = 0, h;
    memcpy (&head, text, MIN (len, 8));
    if (len > 8)
        memcpy (&tail, text + len - MIN (len - 8, 8), MIN (len - 8, 8));
    h = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ len) * 0xFF51AFD7ED558CCDULL;
    /* Multiplying spreads differences towards the high bits, while the slot index uses the low
       ones, so the high bits are folded back down. */
    return (guint32) (h ^ (h >> 29));
}

/* Returns the slot that holds an equal text, or else the free slot where it belongs, which the
   caller fills. The probe ends only because the table keeps free slots; itdb_text_store_add grows
   it once it is more than half full. */
static TextSlot *
text_slot (ItdbTextStore *store, const gchar *text, gsize len, guint32 hash)
{
    guint32 i = hash & store->slot_mask;
    for (;; i = (i + 1) & store->slot_mask)
    {
        TextSlot *slot = &store->slots[i];
        if (!slot->text
            || (slot->hash == hash && slot->len == len && memcmp (slot->text, text, len) == 0))
            return slot;
    }
}

/* Doubles the table and places each text anew, since its position depends on the mask. Slot
   pointers taken before the call are dead afterwards, but the texts themselves do not move. */
static void
text_slots_grow (ItdbTextStore *store)
{
    TextSlot *old = store->slots;
    guint32 n = store->slot_mask + 1, i;

    store->slots = g_new0 (TextSlot, (gsize) n * 2);
    store->slot_mask = n * 2 - 1;
    for (i = 0; i < n; ++i)
        if (old[i].text)
            *text_slot (store, old[i].text, old[i].len, old[i].hash) = old[i];
    g_free (old);
}

/* Stores len bytes plus a terminator without looking for an equal text. A long text leaves room
   untouched, so the current short block goes on being filled afterwards. */
static gchar *
text_store_copy (ItdbTextStore *store, const gchar *text, gsize len)
{
    gchar *copy;
    if (len + 1 > TEXT_LONG)
        copy = text_store_block (store, len + 1);
    else
    {
        /* What is left of the old block is given up. The block itself stays in the list and is
           freed with the store. */
        if (store->room_len < len + 1)
        {
            store->room = text_store_block (store, TEXT_BLOCK_SIZE);
            store->room_len = TEXT_BLOCK_SIZE;
        }
        copy = store->room;
        store->room += len + 1;
        store->room_len -= len + 1;
    }
    memcpy (copy, text, len);
    copy[len] = '\0';
    return copy;
}

/* The result belongs to the store: it must not be passed to g_free, nor changed in place, because
   equal texts of several tracks may share it. After itdb_text_store_end_parse the table is gone
   and each call makes a fresh copy. */
gchar *
itdb_text_store_add (ItdbTextStore *store, const gchar *text, gsize len, gint kind)
{
    const gchar *last;
    TextSlot *slot;
    guint32 hash;
    gchar *copy;

    g_return_val_if_fail (store, NULL);
    g_return_val_if_fail (text, NULL);
    if (kind < 0 || kind >= TEXT_KINDS || !store->slots || len > G_MAXUINT32)
        return text_store_copy (store, text, len);
    /* Tracks of one album follow each other: the last text of the kind is
     * the likeliest. */
    last = store->last[kind];
    /* Comparing len + 1 bytes takes in the terminator, so "Live" does not match a stored "Live at
       Home". It also means that text[len] may be read. */
    if (last && strncmp (last, text, len + 1) == 0)
        return (gchar *) last;
    hash = text_hash (text, len);
    slot = text_slot (store, text, len, hash);
    if (!slot->text)
    {
        slot->text = text_store_copy (store, text, len);
        slot->hash = hash;
        slot->len = (guint32) len;
        /* The 513th distinct text makes 1026 > 1024 and doubles the first table. The text pointer
           is saved beforehand because slot points into the array that growing frees. */
        if (++store->slots_used * 2 > store->slot_mask + 1)
        {
            copy = (gchar *) slot->text;
            text_slots_grow (store);
            store->last[kind] = copy;
            return copy;
        }
    }
    store->last[kind] = slot->text;
    return (gchar *) slot->text;
}

/* Drops only what is needed to find repeats; the blocks and the texts in them stay valid. A second
   call does no harm. */
void
itdb_text_store_end_parse (ItdbTextStore *store)
{
    g_return_if_fail (store);
    g_clear_pointer (&store->slots, g_free);
    memset (store->last, 0, sizeof store->last);
}

/* The last reference frees all blocks, and with them every text handed out. A holder must be done
   with its texts before it calls this. */
void
itdb_text_store_unref (ItdbTextStore *store)
{
    guint i;

    g_return_if_fail (store);
    if (!g_atomic_int_dec_and_test (&store->refs))
        return;
    for (i = 0; i < store->blocks->len; ++i)
        g_free ((gpointer) g_array_index (store->blocks, TextBlock, i).start);
    g_array_free (store->blocks, TRUE);
    /* Already null if the parse was ended, which g_free accepts. */
    g_free (store->slots);
    g_free (store);
}

/* ---- tracks -------------------------------------------------------------- */

static Itdb_Track *
track_block_new (void)
{
    /* Zeroed memory, so texts is null and every text field starts out empty. */
    TrackBlock *block = g_new0 (TrackBlock, 1);
    block->track.priv = &block->priv;
    return &block->track;
}

/* Tells an embedded private part from one allocated separately. A null priv counts as not its own,
   and g_free then ignores it. */
static gboolean
has_own_priv (Itdb_Track *track)
{
    return track->priv == &((TrackBlock *) track)->priv;
}

/* The caller owns the track until it is added to a database. Remaining defaults, such as the
   persistent id, come from set_defaults when it is added. */
Itdb_Track *
itdb_track_new (void)
{
    Itdb_Track *track = track_block_new ();
    track->artwork = itdb_artwork_new ();
    track->chapterdata = itdb_chapterdata_new ();
    track->visible = 1;
    return track;
}

/* A case-sensitive substring search, hence the upper and lower case spellings in the lists: "Mp3"
   matches neither. Each list must end in NULL. */
static gboolean
has_word (const gchar *text, const gchar *const *words)
{
    for (; *words; ++words)
        if (strstr (text, *words))
            return TRUE;
    return FALSE;
}

static const gchar *const MP3_WORDS[] = { "MPEG", "MP3", "mpeg", "mp3", NULL };
static const gchar *const AAC_WORDS[] = { "AAC", "MP4", "aac", "mp4", NULL };
/* Consulted only after one of AAC_WORDS has matched. */
static const gchar *const AUDIBLE_WORDS[] = { "Audible", "audible", "Book", "book", NULL };
static const gchar *const MOVIE_WORDS[] = { "M4V", "MP4", "MP4V", "m4v", "mp4", "mp4v", NULL };
static const gchar *const MORE_MOVIE_WORDS[] = { "MOV", "mov", NULL };

/* A persistent id no track of the database holds. pids, when given, holds
 * every id taken (keys point at the tracks' own ids). */
static guint64
free_persistent_id (Itdb_iTunesDB *itdb, GHashTable *pids, gboolean *ok)
{
    *ok = TRUE;
    for (;;)
    {
        /* Zero stands for "no id yet", so it is drawn again. With neither a table nor a database,
           the first nonzero number is taken. */
        guint64 id = itdb_random_guint64 ();
        gboolean taken = FALSE;
        GList *gl;

        if (id == 0)
            continue;
        /* The table hashes the 64-bit value behind the key, so the address of id is passed. */
        if (pids)
            taken = g_hash_table_contains (pids, &id);
        else if (itdb)
        {
            for (gl = itdb->tracks; gl; gl = gl->next)
            {
                Itdb_Track *g_tr = gl->data;
                if (!g_tr)
                {
                    g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "g_tr");
                    *ok = FALSE;
                    /* A null entry in the track list ends the search; ok tells the caller to leave
                       the track without an id. */
                    return 0;
                }
                if (g_tr->persistent_id == id)
                {
                    taken = TRUE;
                    break;
                }
            }
        }
        if (!taken)
            return id;
    }
}

/* video: whether the track's device plays video, or -1 to ask it. */
static void
set_defaults (Itdb_Track *tr, GHashTable *pids, gint video)
{
    const gchar *ft = tr->filetype;

    g_return_if_fail (tr);

    /* Most fields are filled only while they are zero, so values from a parse or set by the user
       survive repeated calls. */
    if (tr->unplayed_mark == 0)
        tr->unplayed_mark = 1;

    if ((tr->filetype_flag == 0 || tr->filetype_code == 0) && ft)
    {
        /* The description is searched once for both fields. */
        gboolean mp3 = has_word (ft, MP3_WORDS);
        /* MP3 words win over AAC words, and audible counts only together with AAC. "MPEG audio
           file" gives 0xffff and 12, "AAC audio file" 0xffff and 51, "AAC audio book file" 0x01
           and 41. */
        gboolean aac = !mp3 && has_word (ft, AAC_WORDS);
        gboolean audible = aac && has_word (ft, AUDIBLE_WORDS);
        if (tr->filetype_flag == 0 && (mp3 || aac))
            tr->filetype_flag = audible ? 0x01 : 0xffff;
        if (tr->filetype_code == 0 && (mp3 || aac))
            tr->filetype_code = mp3 ? 12 : audible ? 41 : 51;
    }
    if (tr->itdb && video < 0)
        video = itdb_device_supports_video (tr->itdb->device);
    /* Without a database or a device that plays video, media_type stays 0. "MP4" is in both the
       AAC and the movie list, so such a track becomes a movie here. */
    if (tr->itdb && video && tr->media_type == 0)
    {
        if (!ft)
            tr->media_type = ITDB_MEDIATYPE_AUDIO;
        else if (has_word (ft, MOVIE_WORDS) || has_word (ft, MORE_MOVIE_WORDS))
            tr->media_type = ITDB_MEDIATYPE_MOVIE;
        else
            tr->media_type = ITDB_MEDIATYPE_AUDIO;
    }

    /* Recomputed on every call, so it follows a changed samplerate. */
    tr->samplerate_float = (float) tr->samplerate;

    if (tr->persistent_id == 0)
    {
        gboolean ok;
        guint64 id = free_persistent_id (tr->itdb, pids, &ok);
        if (ok)
        {
            tr->persistent_id = id;
            tr->persistent_id2 = id;
        }
    }
    else if (tr->persistent_id2 == 0)
        tr->persistent_id2 = tr->persistent_id;
}

void
itdb_track_set_defaults (Itdb_Track *tr)
{
    g_return_if_fail (tr);
    set_defaults (tr, NULL, -1);
}

/* The database's list holds the track from here on, and itdb_track_remove frees it. Position 0
   prepends; a negative position or one past the end appends, as g_list_insert does. */
void
itdb_track_add (Itdb_iTunesDB *itdb, Itdb_Track *track, gint32 pos)
{
    g_return_if_fail (itdb);
    g_return_if_fail (track);
    /* User data needs a duplicate function, because itdb_track_duplicate would otherwise leave two
       tracks sharing one pointer. */
    g_return_if_fail (!track->userdata || track->userdata_duplicate);

    /* Has to come before set_defaults, which reads the device and the tracks already present
       through it. */
    track->itdb = itdb;
    set_defaults (track, NULL, -1);
    if (pos == 0)
        itdb->tracks = g_list_prepend (itdb->tracks, track);
    else
        itdb->tracks = g_list_insert (itdb->tracks, track, pos);
}

/* Takes over the list itself, not just its tracks, so the caller must not use or free it
   afterwards. Given C, B, A and a database holding X, the result is A, B, C, X. */
void
itdb_track_add_parsed_internal (Itdb_iTunesDB *itdb, GList *newest_first)
{
    GHashTable *pids = NULL;
    GList *gl;
    gint video;

    g_return_if_fail (itdb);

    /* A free persistent id is looked up in a table rather than by walking
     * every track once per track. */
    for (gl = newest_first; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        if (track->persistent_id == 0)
        {
            /* Built only when some track lacks an id. The keys point into the tracks, so neither a
               track nor an id already in the table may change while it exists. */
            pids = g_hash_table_new (g_int64_hash, g_int64_equal);
            break;
        }
    }
    if (pids)
    {
        for (gl = itdb->tracks; gl; gl = gl->next)
        {
            Itdb_Track *track = gl->data;
            g_hash_table_insert (pids, &track->persistent_id, track);
        }
        for (gl = newest_first; gl; gl = gl->next)
        {
            Itdb_Track *track = gl->data;
            /* Tracks without an id are left out here and join the table once set_defaults has
               given them one. */
            if (track->persistent_id)
                g_hash_table_insert (pids, &track->persistent_id, track);
        }
    }
    /* The defaults in the order of a run of adds at the front; the device
     * is asked once. */
    video = newest_first ? itdb_device_supports_video (itdb->device) : 0;
    for (gl = newest_first; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        track->itdb = itdb;
        set_defaults (track, pids, video);
        /* Adds an id just drawn, so that later tracks in this loop cannot be given the same one. */
        if (pids && track->persistent_id)
            g_hash_table_insert (pids, &track->persistent_id, track);
    }
    if (pids)
        g_hash_table_destroy (pids);
    /* The list's own links become the front of the database's list. */
    itdb->tracks = g_list_concat (g_list_reverse (newest_first), itdb->tracks);
}

static gboolean
in_texts (Itdb_Track *track, const gchar *text, gssize *hint)
{
    const TrackBlock *block = (const TrackBlock *) track;
    return block->texts && text_store_holds (block->texts, text, hint);
}

/* Frees a text only when it is a heap string of its own. One inside the store goes away with the
   store, and g_free on it would corrupt the heap. */
static void
free_text (Itdb_Track *track, gchar *text, gssize *hint)
{
    if (text && !in_texts (track, text, hint))
        g_free (text);
}

/* Adds a reference for the track; the caller keeps its own. A track can take one store only, and
   must have it before any text pointing into it is freed or replaced. */
void
itdb_track_take_texts_internal (Itdb_Track *track, ItdbTextStore *store)
{
    TrackBlock *block = (TrackBlock *) track;
    g_return_if_fail (track);
    g_return_if_fail (store);
    g_return_if_fail (!block->texts);
    g_atomic_int_inc (&store->refs);
    block->texts = store;
}

/* The track takes over text, which must come from GLib's allocator, lie in the track's own store,
   or be null. It must not be the old value of the field, since that may be freed first. */
void
itdb_track_replace_text (Itdb_Track *track, gchar **field, gchar *text)
{
    gssize hint = -1;

    g_return_if_fail (track);
    g_return_if_fail (field);
    free_text (track, *field, &hint);
    *field = text;
}

/* Does not take the track out of its database's list; itdb_track_remove does both. A text field
   added to Itdb_Track needs a line here and in itdb_track_duplicate. */
void
itdb_track_free (Itdb_Track *track)
{
    gssize hint = -1;

    g_return_if_fail (track);

    free_text (track, track->title, &hint);
    free_text (track, track->device_path, &hint);
    free_text (track, track->album, &hint);
    free_text (track, track->artist, &hint);
    free_text (track, track->genre, &hint);
    free_text (track, track->filetype, &hint);
    free_text (track, track->comment, &hint);
    free_text (track, track->category, &hint);
    free_text (track, track->composer, &hint);
    free_text (track, track->grouping, &hint);
    free_text (track, track->description, &hint);
    free_text (track, track->podcast_url, &hint);
    free_text (track, track->podcast_rss, &hint);
    free_text (track, track->subtitle, &hint);
    free_text (track, track->tv_show, &hint);
    free_text (track, track->tv_episode, &hint);
    free_text (track, track->tv_network, &hint);
    free_text (track, track->album_artist, &hint);
    free_text (track, track->keywords, &hint);
    free_text (track, track->sort_artist, &hint);
    free_text (track, track->sort_title, &hint);
    free_text (track, track->sort_album, &hint);
    free_text (track, track->sort_album_artist, &hint);
    free_text (track, track->sort_composer, &hint);
    free_text (track, track->sort_tv_show, &hint);
    /* Only after all texts, because free_text looks each one up in the store's blocks. */
    if (((TrackBlock *) track)->texts)
        itdb_text_store_unref (((TrackBlock *) track)->texts);
    if (track->chapterdata)
        itdb_chapterdata_free (track->chapterdata);
    if (track->artwork)
        itdb_artwork_free (track->artwork);
    if (track->userdata && track->userdata_destroy)
        track->userdata_destroy (track->userdata);
    /* An embedded private part goes with the block below, so only a replaced one is freed here. */
    if (!has_own_priv (track))
        g_free (track->priv);
    g_free (track);
}

void
itdb_track_remove (Itdb_Track *track)
{
    g_return_if_fail (track);
    g_return_if_fail (track->itdb);
    track->itdb->tracks = g_list_remove (track->itdb->tracks, track);
    itdb_track_free (track);
}

/* The track survives and belongs to the caller again, who may add it elsewhere or free it. */
void
itdb_track_unlink (Itdb_Track *track)
{
    g_return_if_fail (track);
    g_return_if_fail (track->itdb);
    track->itdb->tracks = g_list_remove (track->itdb->tracks, track);
    track->itdb = NULL;
}

/* Returns a deep copy that belongs to no database. Ids are copied too, and since set_defaults
   replaces only zero ids, adding the copy keeps the persistent id of the original. */
Itdb_Track *
itdb_track_duplicate (Itdb_Track *tr)
{
    Itdb_Track *copy;

    g_return_val_if_fail (tr, NULL);
    copy = track_block_new ();
    /* Copies only the public part, so the new block's texts stays null. Every text below is
       therefore a heap string, and the copy does not depend on the original's store. */
    memcpy (copy, tr, sizeof (Itdb_Track));
    copy->itdb = NULL;
    copy->title = g_strdup (tr->title);
    copy->device_path = g_strdup (tr->device_path);
    copy->album = g_strdup (tr->album);
    copy->artist = g_strdup (tr->artist);
    copy->genre = g_strdup (tr->genre);
    copy->filetype = g_strdup (tr->filetype);
    copy->comment = g_strdup (tr->comment);
    copy->category = g_strdup (tr->category);
    copy->composer = g_strdup (tr->composer);
    copy->grouping = g_strdup (tr->grouping);
    copy->description = g_strdup (tr->description);
    copy->podcast_url = g_strdup (tr->podcast_url);
    copy->podcast_rss = g_strdup (tr->podcast_rss);
    copy->subtitle = g_strdup (tr->subtitle);
    copy->tv_show = g_strdup (tr->tv_show);
    copy->tv_episode = g_strdup (tr->tv_episode);
    copy->tv_network = g_strdup (tr->tv_network);
    copy->album_artist = g_strdup (tr->album_artist);
    copy->keywords = g_strdup (tr->keywords);
    copy->sort_artist = g_strdup (tr->sort_artist);
    copy->sort_title = g_strdup (tr->sort_title);
    copy->sort_album = g_strdup (tr->sort_album);
    copy->sort_album_artist = g_strdup (tr->sort_album_artist);
    copy->sort_composer = g_strdup (tr->sort_composer);
    copy->sort_tv_show = g_strdup (tr->sort_tv_show);
    /* The copied pointer still refers to the original's private part and has to be redirected
       before the contents are copied. */
    copy->priv = tr->priv ? &((TrackBlock *) copy)->priv : NULL;
    if (tr->priv)
        *copy->priv = *tr->priv;
    copy->chapterdata = tr->chapterdata ? itdb_chapterdata_duplicate (tr->chapterdata) : NULL;
    copy->artwork = tr->artwork ? itdb_artwork_duplicate (tr->artwork) : NULL;
    /* Without a duplicate function the pointer taken over by memcpy stays, and both tracks refer
       to the same user data. */
    if (tr->userdata && tr->userdata_duplicate)
        copy->userdata = tr->userdata_duplicate (tr->userdata);
    return copy;
}

/* Walks the list and returns the first match. For many lookups, itdb_track_id_tree_create avoids
   the repeated walk. */
Itdb_Track *
itdb_track_by_id (Itdb_iTunesDB *itdb, guint32 id)
{
    GList *gl;

    g_return_val_if_fail (itdb, NULL);
    for (gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        if (track && track->id == id)
            return track;
    }
    return NULL;
}

static gint
compare_ids (gconstpointer a, gconstpointer b)
{
    /* Compared rather than subtracted: 0xFFFFFFFF - 1 read as a signed int is -2, which would sort
       the largest id before 1. */
    guint32 ia = GPOINTER_TO_UINT (a), ib = GPOINTER_TO_UINT (b);
    return ia < ib ? -1 : ia > ib ? 1 : 0;
}

/* The tree borrows the tracks and does not follow later changes, so it should be rebuilt after
   tracks are removed or renumbered. If two tracks share an id, the later one in the list wins,
   unlike in itdb_track_by_id. */
GTree *
itdb_track_id_tree_create (Itdb_iTunesDB *itdb)
{
    GTree *idtree;
    GList *gl;

    g_return_val_if_fail (itdb, NULL);
    idtree = g_tree_new (compare_ids);
    for (gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *tr = gl->data;
        if (!tr)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "tr");
            g_tree_destroy (idtree);
            return NULL;
        }
        g_tree_insert (idtree, GUINT_TO_POINTER (tr->id), tr);
    }
    return idtree;
}

/* Frees the tree only; the tracks stay with the database. */
void
itdb_track_id_tree_destroy (GTree *idtree)
{
    g_return_if_fail (idtree);
    g_tree_destroy (idtree);
}

Itdb_Track *
itdb_track_id_tree_by_id (GTree *idtree, guint32 id)
{
    g_return_val_if_fail (idtree, NULL);
    return g_tree_lookup (idtree, GUINT_TO_POINTER (id));
}

/* ---- thumbnails ---------------------------------------------------------- */

static void
clear_thumbnails (Itdb_Track *track)
{
    /* The artwork object itself is kept; only its thumbnails go, together with the track's size,
       count and link values. */
    if (track->artwork)
        itdb_artwork_remove_thumbnails (track->artwork);
    track->artwork_size = 0;
    track->artwork_count = 0;
    track->mhii_link = 0;
    track->has_artwork = 2;
}

/* With a source given, any thumbnail the track had is removed and FALSE is returned. With no
   source at all, it returns FALSE before touching the track. */
gboolean
itdb_track_set_thumbnails_internal (Itdb_Track *track, const gchar *filename,
                                    const guchar *image_data, gsize image_data_len,
                                    gpointer pixbuf)
{
    g_return_val_if_fail (track, FALSE);
    g_return_val_if_fail (filename || image_data || pixbuf, FALSE);
    (void) image_data_len;
    /* The artwork layer cannot give an image a thumbnail. */
    clear_thumbnails (track);
    return FALSE;
}

/* A null filename counts as no source, so the existing thumbnails stay. */
gboolean
itdb_track_set_thumbnails (Itdb_Track *track, const gchar *filename)
{
    return itdb_track_set_thumbnails_internal (track, filename, NULL, 0, NULL);
}

gboolean
itdb_track_set_thumbnails_from_data (Itdb_Track *track, const guchar *image_data,
                                     gsize image_data_len)
{
    return itdb_track_set_thumbnails_internal (track, NULL, image_data, image_data_len, NULL);
}

gboolean
itdb_track_set_thumbnails_from_pixbuf (Itdb_Track *track, gpointer pixbuf)
{
    return itdb_track_set_thumbnails_internal (track, NULL, NULL, 0, pixbuf);
}

void
itdb_track_remove_thumbnails (Itdb_Track *track)
{
    g_return_if_fail (track);
    clear_thumbnails (track);
}

gboolean
itdb_track_has_thumbnails (Itdb_Track *track)
{
    g_return_val_if_fail (track, FALSE);
    return track->artwork && track->artwork->thumbnail;
}

/* Null when the track has no stored thumbnail. A track outside a database passes a null device on. */
gpointer
itdb_track_get_thumbnail (Itdb_Track *track, gint width, gint height)
{
    Itdb_Device *device = NULL;

    g_return_val_if_fail (track, NULL);
    if (!track->artwork || !track->artwork->thumbnail)
        return NULL;
    if (track->itdb)
        device = track->itdb->device;
    return itdb_thumb_to_pixbuf_at_size (device, track->artwork->thumbnail, width, height);
}
