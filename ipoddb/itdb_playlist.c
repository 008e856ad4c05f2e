/* Playlist records and their operations, smart-playlist rules: the
 * classification of fields and actions, evaluation against a track and the
 * update of a smart playlist's members. */
#include <string.h>
#include <time.h>

#include "itdb_itunesdb.h"
#include "itdb_private.h"

/* Logs a critical message naming the calling function and line, then lets execution go on, so the
   code that uses it must still return a value of its own, as splr_eval does. */
#define SHOULD_NOT_BE_REACHED() \
    g_critical ("file %s: line %d (%s): should not be reached", "itdb_playlist.c", __LINE__, G_STRFUNC)

/* ---- records ------------------------------------------------------------- */

Itdb_SPLRule *
itdb_splr_new (void)
{
    /* The string stays NULL after g_new0, and eval_text answers FALSE for a NULL pattern. A rule
       fresh from here therefore matches no track until the caller gives it a string or another
       field and action. */
    Itdb_SPLRule *splr = g_new0 (Itdb_SPLRule, 1);
    splr->field = ITDB_SPLFIELD_ARTIST;
    splr->action = ITDB_SPLACTION_CONTAINS;
    return splr;
}

/* Frees the rule together with its string. NULL is accepted. The rule is not taken out of a
   playlist's list here; itdb_splr_remove does both. */
void
itdb_splr_free (Itdb_SPLRule *splr)
{
    if (!splr)
        return;
    g_free (splr->string);
    g_free (splr);
}

Itdb_SPLRule *
itdb_splr_duplicate (const Itdb_SPLRule *splr)
{
    Itdb_SPLRule *copy;
    g_return_val_if_fail (splr, NULL);
    /* The byte copy leaves both rules pointing at one string, so the next line has to give the
       copy its own; otherwise freeing both rules would free that string twice. */
    copy = g_memdup2 (splr, sizeof (Itdb_SPLRule));
    copy->string = g_strdup (splr->string);
    return copy;
}

/* The playlist owns the rule from here on and frees it in itdb_playlist_free or itdb_splr_remove.
   Position follows g_list_insert: 0 puts the rule first, a negative number or one past the end
   puts it last. */
void
itdb_splr_add (Itdb_Playlist *pl, Itdb_SPLRule *splr, gint pos)
{
    g_return_if_fail (pl);
    g_return_if_fail (splr);
    pl->splrules.rules = g_list_insert (pl->splrules.rules, splr, pos);
}

Itdb_SPLRule *
itdb_splr_add_new (Itdb_Playlist *pl, gint pos)
{
    Itdb_SPLRule *splr;
    g_return_val_if_fail (pl, NULL);
    splr = itdb_splr_new ();
    itdb_splr_add (pl, splr, pos);
    return splr;
}

/* Unlinks the rule and frees it, so the caller's pointer must not be used afterwards. To keep the
   settings, take a copy with itdb_splr_duplicate first. */
void
itdb_splr_remove (Itdb_Playlist *pl, Itdb_SPLRule *splr)
{
    g_return_if_fail (pl);
    g_return_if_fail (splr);
    pl->splrules.rules = g_list_remove (pl->splrules.rules, splr);
    itdb_splr_free (splr);
}

/* Builds an unlinked playlist: id is 0 and itdb is NULL until one of the add functions runs
   playlist_prepare on it. The title is copied, so the caller keeps its own string. */
Itdb_Playlist *
itdb_playlist_new (const gchar *title, gboolean spl)
{
    Itdb_Playlist *pl = g_new0 (Itdb_Playlist, 1);

    pl->type = 0;
    pl->name = g_strdup (title);
    pl->sort_order = 1;
    pl->timestamp = time (NULL);
    pl->is_spl = spl;
    pl->priv = g_new0 (Itdb_Playlist_Private, 1);
    /* A smart playlist starts with one default rule from itdb_splr_new, joined by AND. As that
       rule has no string it matches nothing, so an update before the rule is filled in gives an
       empty playlist. The limit of 2 hours in random order has no effect while checklimits is 0. */
    if (spl)
    {
        pl->splpref.liveupdate = 1;
        pl->splpref.checkrules = 1;
        pl->splpref.checklimits = 0;
        pl->splpref.limittype = ITDB_LIMITTYPE_HOURS;
        pl->splpref.limitsort = ITDB_LIMITSORT_RANDOM;
        pl->splpref.limitvalue = 2;
        pl->splpref.matchcheckedonly = 0;
        pl->splrules.match_operator = ITDB_SPLMATCH_AND;
        itdb_splr_add_new (pl, 0);
    }
    return pl;
}

/* Frees what the playlist owns: name, rules, private part and, if a destroy function was given,
   the user data. For members the list links go but the tracks stay. The playlist is not taken out
   of its database, so a linked one must be unlinked first or go through itdb_playlist_remove. */
void
itdb_playlist_free (Itdb_Playlist *pl)
{
    g_return_if_fail (pl);
    g_free (pl->name);
    g_list_free (pl->members);
    g_list_free_full (pl->splrules.rules, (GDestroyNotify) itdb_splr_free);
    if (pl->userdata && pl->userdata_destroy)
        pl->userdata_destroy (pl->userdata);
    g_free (pl->priv);
    g_free (pl);
}

/* Deep copy of a rule list in the same order. Prepending and reversing once at the end keeps it
   linear, where appending would walk the growing copy for each rule. */
static GList *
dup_rules (GList *rules)
{
    GList *copy = NULL, *gl;
    for (gl = rules; gl; gl = gl->next)
        copy = g_list_prepend (copy, itdb_splr_duplicate (gl->data));
    return g_list_reverse (copy);
}

/* Makes an unlinked copy with its own name, rules, private part and member list; the tracks in
   that list are shared with the original. */
Itdb_Playlist *
itdb_playlist_duplicate (Itdb_Playlist *pl)
{
    Itdb_Playlist *copy;

    g_return_val_if_fail (pl, NULL);
    /* After this byte copy the pointers in the copy still lead to the original's data. The lines
       below replace them one by one, so a newly added field that owns memory needs its own line
       here too, or both playlists would free the same block. */
    copy = g_memdup2 (pl, sizeof (Itdb_Playlist));
    copy->name = g_strdup (pl->name);
    /* With id 0 and no database the copy counts as new, and playlist_prepare draws a fresh id when
       it is linked. Keeping the old id would leave two playlists that itdb_playlist_by_id cannot
       tell apart. */
    copy->id = 0;
    copy->itdb = NULL;
    copy->members = g_list_copy (pl->members);
    copy->splrules.rules = dup_rules (pl->splrules.rules);
    if (pl->userdata && pl->userdata_duplicate)
        copy->userdata = pl->userdata_duplicate (pl->userdata);
    copy->priv = g_memdup2 (pl->priv, sizeof (Itdb_Playlist_Private));
    return copy;
}

/* Replaces the preferences and rules of one smart playlist with those of another. The members of
   dest stay as they were until itdb_spl_update runs on it. */
void
itdb_spl_copy_rules (Itdb_Playlist *dest, Itdb_Playlist *src)
{
    g_return_if_fail (dest);
    g_return_if_fail (src);
    g_return_if_fail (dest->is_spl);
    g_return_if_fail (src->is_spl);

    /* The old rules must go before the struct assignment below overwrites the pointer to them.
       That assignment briefly makes dest share the rule list of src, which the last line replaces
       with a deep copy. */
    g_list_free_full (dest->splrules.rules, (GDestroyNotify) itdb_splr_free);
    dest->splpref = src->splpref;
    dest->splrules = src->splrules;
    dest->splrules.rules = dup_rules (src->splrules.rules);
}

/* ---- linking ------------------------------------------------------------- */

/* Links pl to the database and gives it what a linked playlist needs; a free
 * id is drawn until id_taken says no. FALSE when id_taken met a hole. */
static gboolean
playlist_prepare (Itdb_iTunesDB *itdb, Itdb_Playlist *pl,
                  gboolean (*id_taken) (gpointer data, guint64 id, gboolean *hole), gpointer data)
{
    pl->itdb = itdb;
    /* An id already set, such as one a playlist brings along, is kept without asking id_taken.
       Zero means "no id yet", which is why a drawn 0 is rejected below like a taken one. */
    if (pl->id == 0)
    {
        guint64 id;
        gboolean taken, hole = FALSE;
        do
        {
            id = itdb_random_guint64 ();
            taken = id == 0 || id_taken (data, id, &hole);
            if (hole)
                return FALSE;
        } while (taken);
        pl->id = id;
    }
    /* Fills in defaults for a playlist that did not come from itdb_playlist_new, or whose fields
       were left at zero; values already set stay. */
    if (pl->sort_order == 0)
        pl->sort_order = 1;
    if (pl->timestamp == 0)
        pl->timestamp = time (NULL);
    return TRUE;
}

/* The id_taken test for a plain list: walks it from the start for each drawn id. A list entry
   without a playlist is reported through hole, so that the caller gives up instead of drawing
   again. */
static gboolean
id_in_list (gpointer data, guint64 id, gboolean *hole)
{
    GList *gl;
    for (gl = data; gl; gl = gl->next)
    {
        Itdb_Playlist *g_pl = gl->data;
        if (!g_pl)
        {
            /* Logs the same message a failed g_return_if_fail would, but as a plain call, which
               leaves room to set the flag before returning. */
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "g_pl");
            *hole = TRUE;
            return FALSE;
        }
        if (g_pl->id == id)
            return TRUE;
    }
    return FALSE;
}

/* Common part of itdb_playlist_add and itdb_playlist_add_type5, which differ in the list they
   pass. The list takes over the playlist. If playlist_prepare meets an empty entry, the list is
   left unchanged. */
void
itdb_playlist_add_internal (Itdb_iTunesDB *itdb, Itdb_Playlist *pl, gint32 pos, GList **list)
{
    g_return_if_fail (itdb);
    g_return_if_fail (pl);
    /* User data without a duplicate function is refused, since itdb_playlist_duplicate could not
       give a copy its own data. */
    g_return_if_fail (!pl->userdata || pl->userdata_duplicate);
    g_return_if_fail (list);

    if (!playlist_prepare (itdb, pl, id_in_list, *list))
        return;
    *list = g_list_insert (*list, pl, pos);
}

/* Prepares for adding many playlists at the end of one list: one walk collects the ids in a set
   and finds the last link, so later appends need no walk. Between this call and
   itdb_playlist_appender_clear the list must not be changed by other means, or tail and ids no
   longer fit it. */
void
itdb_playlist_appender_init (ItdbPlaylistAppender *appender, GList **list)
{
    GList *gl;

    appender->list = list;
    appender->tail = NULL;
    appender->ids = g_hash_table_new (g_int64_hash, g_int64_equal);
    for (gl = *list; gl; gl = gl->next)
    {
        Itdb_Playlist *g_pl = gl->data;
        if (g_pl)
            g_hash_table_add (appender->ids, &g_pl->id);
        appender->tail = gl;
    }
}

/* Drops the appender's helper data; the list and its playlists stay. As ids is set to NULL, a
   second call does nothing more, and itdb_playlist_append_internal refuses the appender until it
   is initialised again. */
void
itdb_playlist_appender_clear (ItdbPlaylistAppender *appender)
{
    if (appender->ids)
        g_hash_table_destroy (appender->ids);
    appender->ids = NULL;
    appender->tail = NULL;
    appender->list = NULL;
}

/* The id_taken test for the appender's set. It leaves hole alone, which is why
   itdb_playlist_append_internal can ignore the result of playlist_prepare. */
static gboolean
id_in_set (gpointer data, guint64 id, gboolean *hole)
{
    (void) hole;
    return g_hash_table_contains (data, &id);
}

void
itdb_playlist_append_internal (Itdb_iTunesDB *itdb, Itdb_Playlist *pl,
                               ItdbPlaylistAppender *appender)
{
    GList *link;

    g_return_if_fail (itdb);
    g_return_if_fail (pl);
    g_return_if_fail (!pl->userdata || pl->userdata_duplicate);
    g_return_if_fail (appender && appender->list && appender->ids);

    playlist_prepare (itdb, pl, id_in_set, appender->ids);
    /* The link is made and joined by hand because g_list_append would walk the whole list to find
       its end. With no tail the list was empty, so the new link becomes its head. */
    link = g_list_alloc ();
    link->data = pl;
    link->prev = appender->tail;
    link->next = NULL;
    if (appender->tail)
        appender->tail->next = link;
    else
        *appender->list = link;
    appender->tail = link;
    /* Added after playlist_prepare because the id must be final before its address goes into the
       set; the next append then sees this id as taken. */
    g_hash_table_add (appender->ids, &pl->id);
}

void
itdb_playlist_add (Itdb_iTunesDB *itdb, Itdb_Playlist *pl, gint32 pos)
{
    g_return_if_fail (itdb);
    itdb_playlist_add_internal (itdb, pl, pos, &itdb->playlists);
}

void
itdb_playlist_add_type5 (Itdb_iTunesDB *itdb, Itdb_Playlist *pl, gint32 pos)
{
    g_return_if_fail (itdb);
    g_return_if_fail (itdb->priv);
    itdb_playlist_add_internal (itdb, pl, pos, &itdb->priv->type5_playlists);
}

/* The position counts in the list after the playlist has been taken out: in A, B, C, D, moving A
   to 2 first leaves B, C, D and then gives B, C, A, D. Moving something to or from the front also
   changes which playlist itdb_playlist_mpl looks at. */
void
itdb_playlist_move (Itdb_Playlist *pl, gint32 pos)
{
    g_return_if_fail (pl);
    g_return_if_fail (pl->itdb);
    pl->itdb->playlists = g_list_remove (pl->itdb->playlists, pl);
    pl->itdb->playlists = g_list_insert (pl->itdb->playlists, pl, pos);
}

/* Takes the playlist out of the main list without freeing it; ownership goes back to the caller,
   who may add it again or free it. The id is kept for a later add. */
void
itdb_playlist_unlink (Itdb_Playlist *pl)
{
    g_return_if_fail (pl);
    g_return_if_fail (pl->itdb);
    pl->itdb->playlists = g_list_remove (pl->itdb->playlists, pl);
    pl->itdb = NULL;
}

/* Unlinks and frees in one step, so the pointer is invalid afterwards. Tracks that were members
   remain in the database. */
void
itdb_playlist_remove (Itdb_Playlist *pl)
{
    g_return_if_fail (pl);
    g_return_if_fail (pl->itdb);
    pl->itdb->playlists = g_list_remove (pl->itdb->playlists, pl);
    itdb_playlist_free (pl);
}

gboolean
itdb_playlist_exists (Itdb_iTunesDB *itdb, Itdb_Playlist *pl)
{
    g_return_val_if_fail (itdb, FALSE);
    g_return_val_if_fail (pl, FALSE);
    return g_list_find (itdb->playlists, pl) != NULL;
}

/* ---- members ------------------------------------------------------------- */

void
itdb_playlist_add_track (Itdb_Playlist *pl, Itdb_Track *track, gint32 pos)
{
    g_return_if_fail (pl);
    g_return_if_fail (pl->itdb);
    g_return_if_fail (track);
    /* Membership ties the track to the playlist's database, which is why the playlist must be
       linked first. The track is not added to the database's own track list here, and a track
       already present is inserted a second time. */
    track->itdb = pl->itdb;
    pl->members = g_list_insert (pl->members, track, pos);
}

/* Lets callers pass NULL for the master playlist, which is then found through the track. That path
   needs a track that already belongs to a database. */
static Itdb_Playlist *
playlist_or_mpl (Itdb_Playlist *pl, Itdb_Track *track)
{
    if (pl)
        return pl;
    g_return_val_if_fail (track->itdb, NULL);
    return itdb_playlist_mpl (track->itdb);
}

void
itdb_playlist_remove_track (Itdb_Playlist *pl, Itdb_Track *track)
{
    g_return_if_fail (track);
    pl = playlist_or_mpl (pl, track);
    g_return_if_fail (pl);
    /* g_list_remove takes out the first occurrence, so a track listed twice remains a member once.
       A track that is not a member changes nothing. */
    pl->members = g_list_remove (pl->members, track);
}

gboolean
itdb_playlist_contains_track (Itdb_Playlist *pl, Itdb_Track *track)
{
    g_return_val_if_fail (track, FALSE);
    pl = playlist_or_mpl (pl, track);
    g_return_val_if_fail (pl, FALSE);
    return g_list_find (pl->members, track) != NULL;
}

/* Counts playlists after the first that contain the track. One playlist adds one to the count
   however many times it lists the track, and empty list entries are passed over. */
guint32
itdb_playlist_contain_track_number (Itdb_Track *tr)
{
    guint32 n = 0;
    GList *gl;

    g_return_val_if_fail (tr, 0);
    g_return_val_if_fail (tr->itdb, 0);
    gl = tr->itdb->playlists;
    if (gl)
        gl = gl->next; /* not the first */
    for (; gl; gl = gl->next)
        if (gl->data && itdb_playlist_contains_track (gl->data, tr))
            ++n;
    return n;
}

guint32
itdb_playlist_tracks_number (Itdb_Playlist *pl)
{
    g_return_val_if_fail (pl, 0);
    return g_list_length (pl->members);
}

/* Moves the item at a random index of the first n to the end, for n from
 * the length down to 2: the result is the one item never moved followed by
 * the moved ones in the order they were moved. */
static GList *
randomize_list (GList *list)
{
    GPtrArray *rest = g_ptr_array_new ();
    GPtrArray *moved = g_ptr_array_new ();
    GList *result = NULL, *gl;
    guint n, i;

    for (gl = list; gl; gl = gl->next)
        g_ptr_array_add (rest, gl->data);
    /* The links of the list passed in are freed and new ones are built, so the caller must store
       the result in place of its old pointer. The data pointers are carried over unchanged. */
    g_list_free (list);
    /* The upper bound of g_random_int_range is exclusive, so idx stays within the n items left,
       and rest shrinks by one per round. With A, B, C and draws 1 and 0, B moves, then A, and the
       result is C, B, A. Lists of length 0 or 1 pass through unchanged. */
    for (n = rest->len; n >= 2; --n)
    {
        guint idx = (guint) g_random_int_range (0, (gint32) n);
        g_ptr_array_add (moved, g_ptr_array_remove_index (rest, idx));
    }
    /* Prepending builds the result from its back end, so the moved items go in first, last one
       first, and the unmoved item ends up at the head. */
    for (i = moved->len; i > 0; --i)
        result = g_list_prepend (result, moved->pdata[i - 1]);
    for (i = rest->len; i > 0; --i)
        result = g_list_prepend (result, rest->pdata[i - 1]);
    g_ptr_array_free (rest, TRUE);
    g_ptr_array_free (moved, TRUE);
    return result;
}

void
itdb_playlist_randomize (Itdb_Playlist *pl)
{
    g_return_if_fail (pl);
    pl->members = randomize_list (pl->members);
}

/* ---- lookup and kinds ---------------------------------------------------- */

Itdb_Playlist *
itdb_playlist_by_id (Itdb_iTunesDB *itdb, guint64 id)
{
    GList *gl;
    g_return_val_if_fail (itdb, NULL);
    for (gl = itdb->playlists; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        /* An empty list entry ends the search with a logged message and NULL, even if a later
           playlist has the id. An id that is simply not found gives NULL without a message. */
        g_return_val_if_fail (pl, NULL);
        if (pl->id == id)
            return pl;
    }
    return NULL;
}

Itdb_Playlist *
itdb_playlist_by_nr (Itdb_iTunesDB *itdb, guint32 num)
{
    Itdb_Playlist *pl;
    g_return_val_if_fail (itdb, NULL);
    /* Counts from 0, so number 0 is the entry itdb_playlist_mpl examines. A number past the end
       gives NULL and logs a message, so callers should stay within the list length. */
    pl = g_list_nth_data (itdb->playlists, num);
    g_return_val_if_fail (pl, NULL);
    return pl;
}

Itdb_Playlist *
itdb_playlist_by_name (Itdb_iTunesDB *itdb, gchar *name)
{
    GList *gl;
    g_return_val_if_fail (itdb, NULL);
    g_return_val_if_fail (name, NULL);
    for (gl = itdb->playlists; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        g_return_val_if_fail (pl, NULL);
        /* The comparison is exact, including case, and the first match in list order is returned
           when several playlists share a name. Playlists without a name are passed over. */
        if (pl->name && strcmp (pl->name, name) == 0)
            return pl;
    }
    return NULL;
}

gboolean
itdb_playlist_is_mpl (Itdb_Playlist *pl)
{
    g_return_val_if_fail (pl, FALSE);
    return pl->type == 1;
}

gboolean
itdb_playlist_is_podcasts (Itdb_Playlist *pl)
{
    g_return_val_if_fail (pl, FALSE);
    return pl->podcast_flag == 1;
}

/* TRUE when each member has the audiobook bit in its media type; one other track is enough for
   FALSE. An empty playlist is treated as a misuse: it logs a message and gives FALSE. */
gboolean
itdb_playlist_is_audiobooks (Itdb_Playlist *pl)
{
    GList *gl;
    g_return_val_if_fail (pl, FALSE);
    g_return_val_if_fail (pl->members, FALSE);
    for (gl = pl->members; gl; gl = gl->next)
    {
        Itdb_Track *track = gl->data;
        if (!track || !(track->media_type & ITDB_MEDIATYPE_AUDIOBOOK))
            return FALSE;
    }
    return TRUE;
}

/* Marks the playlist without moving it. itdb_playlist_mpl looks at the head of the list and
   nowhere else, so the marked playlist must also stand first to be found. */
void
itdb_playlist_set_mpl (Itdb_Playlist *pl)
{
    g_return_if_fail (pl);
    pl->type = 1;
}

void
itdb_playlist_set_podcasts (Itdb_Playlist *pl)
{
    g_return_if_fail (pl);
    pl->podcast_flag = 1;
}

Itdb_Playlist *
itdb_playlist_mpl (Itdb_iTunesDB *itdb)
{
    Itdb_Playlist *pl;
    g_return_val_if_fail (itdb, NULL);
    pl = itdb->playlists ? itdb->playlists->data : NULL;
    g_return_val_if_fail (pl, NULL);
    /* A first playlist that is not marked as master is an error, not a reason to search on: the
       call logs a message and returns NULL, which playlist_or_mpl passes on. */
    g_return_val_if_fail (itdb_playlist_is_mpl (pl), NULL);
    return pl;
}

Itdb_Playlist *
itdb_playlist_podcasts (Itdb_iTunesDB *itdb)
{
    GList *gl;
    g_return_val_if_fail (itdb, NULL);
    for (gl = itdb->playlists; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        g_return_val_if_fail (pl, NULL);
        if (itdb_playlist_is_podcasts (pl))
            return pl;
    }
    return NULL;
}

/* ---- rule classification ------------------------------------------------- */

gboolean
itdb_spl_action_known (guint32 action)
{
    switch (action)
    {
    case ITDB_SPLACTION_IS_INT:
    case ITDB_SPLACTION_IS_GREATER_THAN:
    case ITDB_SPLACTION_IS_LESS_THAN:
    case ITDB_SPLACTION_IS_IN_THE_RANGE:
    case ITDB_SPLACTION_IS_IN_THE_LAST:
    case ITDB_SPLACTION_BINARY_AND:
    case ITDB_SPLACTION_BINARY_UNKNOWN1:
    case ITDB_SPLACTION_IS_STRING:
    case ITDB_SPLACTION_CONTAINS:
    case ITDB_SPLACTION_STARTS_WITH:
    case ITDB_SPLACTION_ENDS_WITH:
    case ITDB_SPLACTION_IS_NOT_INT:
    case ITDB_SPLACTION_IS_NOT_GREATER_THAN:
    case ITDB_SPLACTION_IS_NOT_LESS_THAN:
    case ITDB_SPLACTION_IS_NOT_IN_THE_RANGE:
    case ITDB_SPLACTION_IS_NOT_IN_THE_LAST:
    case ITDB_SPLACTION_NOT_BINARY_AND:
    case ITDB_SPLACTION_BINARY_UNKNOWN2:
    case ITDB_SPLACTION_IS_NOT:
    case ITDB_SPLACTION_DOES_NOT_CONTAIN:
    case ITDB_SPLACTION_DOES_NOT_START_WITH:
    case ITDB_SPLACTION_DOES_NOT_END_WITH:
        return TRUE;
    default:
        return FALSE;
    }
}

/* Maps a field number to the kind of value it holds; this kind decides which actions fit and which
   branch of splr_eval runs. Having a type is not enough for evaluation: the field also needs a
   case in track_text or track_number. */
static ItdbSPLFieldType
field_type_of (guint32 field)
{
    switch (field)
    {
    case 2: case 3: case 4: case 8: case 9: case 14: case 18: case 39: case 54: case 55:
    case 62: case 71: case 78: case 79: case 80: case 81: case 82: case 83:
        return ITDB_SPLFT_STRING;
    case 5: case 6: case 7: case 11: case 12: case 13: case 22: case 24: case 25: case 35:
    case 57: case 63: case 68: case 90:
        return ITDB_SPLFT_INT;
    case 31: case 41:
        return ITDB_SPLFT_BOOLEAN;
    case 10: case 16: case 23: case 69:
        return ITDB_SPLFT_DATE;
    case 40:
        return ITDB_SPLFT_PLAYLIST;
    case 60:
        return ITDB_SPLFT_BINARY_AND;
    default:
        return ITDB_SPLFT_UNKNOWN;
    }
}

ItdbSPLFieldType
itdb_splr_get_field_type (const Itdb_SPLRule *splr)
{
    g_return_val_if_fail (splr != NULL, ITDB_SPLFT_UNKNOWN);
    return field_type_of (splr->field);
}

static gboolean
is_text_action (guint32 a)
{
    return a == ITDB_SPLACTION_IS_STRING || a == ITDB_SPLACTION_CONTAINS
           || a == ITDB_SPLACTION_STARTS_WITH || a == ITDB_SPLACTION_ENDS_WITH
           || a == ITDB_SPLACTION_IS_NOT || a == ITDB_SPLACTION_DOES_NOT_CONTAIN
           || a == ITDB_SPLACTION_DOES_NOT_START_WITH || a == ITDB_SPLACTION_DOES_NOT_END_WITH;
}

/* Comparisons against a single value, shared by number and date fields. They use fromvalue alone,
   while the range actions need both ends. */
static gboolean
is_compare_action (guint32 a)
{
    return a == ITDB_SPLACTION_IS_INT || a == ITDB_SPLACTION_IS_GREATER_THAN
           || a == ITDB_SPLACTION_IS_LESS_THAN || a == ITDB_SPLACTION_IS_NOT_INT
           || a == ITDB_SPLACTION_IS_NOT_GREATER_THAN || a == ITDB_SPLACTION_IS_NOT_LESS_THAN;
}

static gboolean
is_range_action (guint32 a)
{
    return a == ITDB_SPLACTION_IS_IN_THE_RANGE || a == ITDB_SPLACTION_IS_NOT_IN_THE_RANGE;
}

/* Combines field type and action into the kind of rule. A known action that does not fit the
   field, such as "contains" on a number, is INVALID; an unlisted action or field is UNKNOWN. */
static ItdbSPLActionType
classify_action (ItdbSPLFieldType ft, guint32 a)
{
    /* Tested before the action is looked at, so a boolean field yields NONE even with an unlisted
       action. splr_eval then decides by the action itself and gives FALSE for one it does not
       handle. */
    if (ft == ITDB_SPLFT_BOOLEAN)
        return ITDB_SPLAT_NONE;
    if (ft == ITDB_SPLFT_UNKNOWN || !itdb_spl_action_known (a))
        return ITDB_SPLAT_UNKNOWN;
    switch (ft)
    {
    case ITDB_SPLFT_STRING:
        return is_text_action (a) ? ITDB_SPLAT_STRING : ITDB_SPLAT_INVALID;
    case ITDB_SPLFT_INT:
        if (is_compare_action (a))
            return ITDB_SPLAT_INT;
        return is_range_action (a) ? ITDB_SPLAT_RANGE_INT : ITDB_SPLAT_INVALID;
    case ITDB_SPLFT_DATE:
        if (is_compare_action (a))
            return ITDB_SPLAT_DATE;
        if (is_range_action (a))
            return ITDB_SPLAT_RANGE_DATE;
        if (a == ITDB_SPLACTION_IS_IN_THE_LAST || a == ITDB_SPLACTION_IS_NOT_IN_THE_LAST)
            return ITDB_SPLAT_INTHELAST;
        return ITDB_SPLAT_INVALID;
    case ITDB_SPLFT_PLAYLIST:
        return (a == ITDB_SPLACTION_IS_INT || a == ITDB_SPLACTION_IS_NOT_INT) ? ITDB_SPLAT_PLAYLIST
                                                                              : ITDB_SPLAT_INVALID;
    case ITDB_SPLFT_BINARY_AND:
        if (a == ITDB_SPLACTION_BINARY_AND || a == ITDB_SPLACTION_NOT_BINARY_AND)
            return ITDB_SPLAT_BINARY_AND;
        if (a == ITDB_SPLACTION_BINARY_UNKNOWN1 || a == ITDB_SPLACTION_BINARY_UNKNOWN2)
            return ITDB_SPLAT_UNKNOWN;
        return ITDB_SPLAT_INVALID;
    default:
        return ITDB_SPLAT_UNKNOWN;
    }
}

ItdbSPLActionType
itdb_splr_get_action_type (const Itdb_SPLRule *splr)
{
    ItdbSPLFieldType ft;
    ItdbSPLActionType at;

    g_return_val_if_fail (splr != NULL, ITDB_SPLAT_INVALID);
    ft = field_type_of (splr->field);
    at = classify_action (ft, splr->action);
    /* Warns about unknown fields and actions, but stays quiet for the two BINARY_UNKNOWN actions
       on a binary field, which are listed codes that classify_action reports as UNKNOWN on
       purpose. */
    if (at == ITDB_SPLAT_UNKNOWN
        && !(ft == ITDB_SPLFT_BINARY_AND
             && (splr->action == ITDB_SPLACTION_BINARY_UNKNOWN1
                 || splr->action == ITDB_SPLACTION_BINARY_UNKNOWN2)))
        g_warning (_("Unknown action type %d\n\n"), (gint) splr->action);
    return at;
}

/* Brings the value fields not used by the rule's kind to fixed settings, so call it after changing
   field or action. For an unknown or invalid combination it logs a message and leaves the rule as
   it was. */
void
itdb_splr_validate (Itdb_SPLRule *splr)
{
    ItdbSPLActionType at;

    g_return_if_fail (splr != NULL);
    at = itdb_splr_get_action_type (splr);
    g_return_if_fail (at != ITDB_SPLAT_UNKNOWN);
    switch (at)
    {
    case ITDB_SPLAT_STRING:
    case ITDB_SPLAT_NONE:
        splr->fromvalue = 0;
        splr->fromdate = 0;
        splr->fromunits = 0;
        splr->tovalue = 0;
        splr->todate = 0;
        splr->tounits = 0;
        break;
    case ITDB_SPLAT_INT:
    case ITDB_SPLAT_DATE:
    case ITDB_SPLAT_PLAYLIST:
    case ITDB_SPLAT_BINARY_AND:
        splr->fromdate = 0;
        splr->fromunits = 1;
        /* A single-value rule carries its value at both ends: with fromvalue 5, tovalue becomes 5
           as well. The evaluation of these kinds reads fromvalue. */
        splr->tovalue = splr->fromvalue;
        splr->todate = 0;
        splr->tounits = 1;
        break;
    case ITDB_SPLAT_RANGE_INT:
    case ITDB_SPLAT_RANGE_DATE:
        splr->fromdate = 0;
        splr->fromunits = 1;
        splr->todate = 0;
        splr->tounits = 1;
        break;
    case ITDB_SPLAT_INTHELAST:
        /* Both values get the fixed marker because the real span lies in fromdate (count) and
           fromunits (length of one unit). These two are left untouched here, and splr_eval
           computes the limit from them. */
        splr->fromvalue = ITDB_SPL_DATE_IDENTIFIER;
        splr->tovalue = ITDB_SPL_DATE_IDENTIFIER;
        splr->tounits = 1;
        break;
    case ITDB_SPLAT_INVALID:
        g_return_if_fail (FALSE);
        break;
    case ITDB_SPLAT_UNKNOWN:
        break;
    }
}

/* ---- evaluation ---------------------------------------------------------- */

static const gchar *
track_text (const Itdb_Track *t, guint32 field, gboolean *known)
{
    *known = TRUE;
    switch (field)
    {
    case ITDB_SPLFIELD_SONG_NAME: return t->title;
    case ITDB_SPLFIELD_ALBUM: return t->album;
    case ITDB_SPLFIELD_ARTIST: return t->artist;
    case ITDB_SPLFIELD_GENRE: return t->genre;
    case ITDB_SPLFIELD_KIND: return t->filetype;
    case ITDB_SPLFIELD_COMMENT: return t->comment;
    case ITDB_SPLFIELD_COMPOSER: return t->composer;
    case ITDB_SPLFIELD_GROUPING: return t->grouping;
    case ITDB_SPLFIELD_TVSHOW: return t->tv_show;
    case ITDB_SPLFIELD_ALBUMARTIST: return t->album_artist;
    default: *known = FALSE; return NULL;
    }
}

static guint64
track_number (const Itdb_Track *t, guint32 field, gboolean *known)
{
    *known = TRUE;
    switch (field)
    {
    case ITDB_SPLFIELD_BITRATE: return (guint64) t->bitrate;
    case ITDB_SPLFIELD_SAMPLE_RATE: return t->samplerate;
    case ITDB_SPLFIELD_YEAR: return (guint64) t->year;
    case ITDB_SPLFIELD_TRACKNUMBER: return (guint64) t->track_number;
    case ITDB_SPLFIELD_SIZE: return (guint64) t->size;
    case ITDB_SPLFIELD_TIME: return (guint64) t->length_ms;
    case ITDB_SPLFIELD_PLAYCOUNT: return t->play_count;
    case ITDB_SPLFIELD_DISC_NUMBER: return (guint64) t->disc_number;
    case ITDB_SPLFIELD_RATING: return t->rating;
    case ITDB_SPLFIELD_BPM: return (guint64) t->bpm;
    case ITDB_SPLFIELD_SEASON_NR: return t->season_number;
    case ITDB_SPLFIELD_SKIPCOUNT: return t->skip_count;
    case ITDB_SPLFIELD_COMPILATION: return t->compilation;
    case ITDB_SPLFIELD_VIDEO_KIND: return t->media_type;
    /* Dates as 32-bit times. */
    case ITDB_SPLFIELD_DATE_MODIFIED: return (guint32) t->time_modified;
    case ITDB_SPLFIELD_DATE_ADDED: return (guint32) t->time_added;
    case ITDB_SPLFIELD_LAST_PLAYED: return (guint32) t->time_played;
    case ITDB_SPLFIELD_LAST_SKIPPED: return (guint32) t->last_skipped;
    /* The 0 is a placeholder that marks the field as known; splr_eval answers playlist rules from
       the member lists and does not use this number. */
    case ITDB_SPLFIELD_PLAYLIST: return 0;
    default: *known = FALSE; return 0;
    }
}

/* Compares the track's value v with the rule's ends f and t. The flag date enables the "not
   greater" and "not less" actions; for number fields, which pass FALSE, these two yield FALSE
   whatever the value. */
static gboolean
eval_compare (guint32 action, guint64 v, guint64 f, guint64 t, gboolean date)
{
    /* The ends may come in either order and both belong to the range: from 10 to 5 becomes lo 5
       and hi 10, so 5, 7 and 10 are inside and 11 is outside. */
    guint64 lo = MIN (f, t), hi = MAX (f, t);
    switch (action)
    {
    case ITDB_SPLACTION_IS_INT: return v == f;
    case ITDB_SPLACTION_IS_NOT_INT: return v != f;
    case ITDB_SPLACTION_IS_GREATER_THAN: return v > f;
    case ITDB_SPLACTION_IS_LESS_THAN: return v < f;
    case ITDB_SPLACTION_IS_IN_THE_RANGE: return v >= lo && v <= hi;
    case ITDB_SPLACTION_IS_NOT_IN_THE_RANGE: return v < lo || v > hi;
    case ITDB_SPLACTION_IS_NOT_GREATER_THAN: return date && v <= f;
    case ITDB_SPLACTION_IS_NOT_LESS_THAN: return date && v >= f;
    default: return FALSE;
    }
}

static gboolean
eval_text (guint32 action, const gchar *value, const gchar *pattern)
{
    gchar *v, *p;
    gsize vl, pl;
    gboolean result;

    /* Missing text on either side gives FALSE for the negated actions too: a track without an
       artist does not match "artist is not X". */
    if (!value || !pattern)
        return FALSE;
    /* Both sides are case-folded, so matching ignores case. The lengths are taken afterwards
       because folding can change the number of bytes. */
    v = g_utf8_casefold (value, -1);
    p = g_utf8_casefold (pattern, -1);
    vl = strlen (v);
    pl = strlen (p);
    switch (action)
    {
    case ITDB_SPLACTION_IS_STRING: result = strcmp (v, p) == 0; break;
    case ITDB_SPLACTION_IS_NOT: result = strcmp (v, p) != 0; break;
    case ITDB_SPLACTION_CONTAINS: result = strstr (v, p) != NULL; break;
    case ITDB_SPLACTION_DOES_NOT_CONTAIN: result = strstr (v, p) == NULL; break;
    case ITDB_SPLACTION_STARTS_WITH: result = strncmp (v, p, pl) == 0; break;
    case ITDB_SPLACTION_DOES_NOT_START_WITH: result = strncmp (v, p, pl) != 0; break;
    /* The length test must come first, since a pattern longer than the value would put the pointer
       before its start. With "live album" (10 bytes) and "album" (5) the comparison starts at byte
       5. */
    case ITDB_SPLACTION_ENDS_WITH: result = vl >= pl && strcmp (v + vl - pl, p) == 0; break;
    case ITDB_SPLACTION_DOES_NOT_END_WITH: result = !(vl >= pl && strcmp (v + vl - pl, p) == 0); break;
    default: result = FALSE; break;
    }
    g_free (v);
    g_free (p);
    return result;
}

/* now + count * units, held at the ends of the range: the two numbers come
 * from the device and their product may not fit. */
static gint64
in_the_last_limit (gint64 now, gint64 count, guint64 units)
{
    gint64 span, limit;

    /* A negative count reaches into the past: with now 1000000, count -2 and units 86400 the span
       is -172800 and the limit 827200. Units too large for a signed number are caught before the
       cast. As units cannot be negative, the sign of count tells at which end an overflowing
       product is held. */
    if (units > (guint64) G_MAXINT64 || __builtin_mul_overflow (count, (gint64) units, &span))
        span = count < 0 ? G_MININT64 : count > 0 ? G_MAXINT64 : 0;
    /* The sum can overflow only in the direction of span, so its sign picks the end to hold. */
    if (__builtin_add_overflow (now, span, &limit))
        limit = span < 0 ? G_MININT64 : G_MAXINT64;
    return limit;
}

/* Playlist members as sets, built once per smart-playlist update: testing
 * membership by walking the member list would cost rules x tracks x
 * members. The playlist is the one itdb_playlist_by_id finds, as in the
 * walk. */
typedef struct
{
    GHashTable *by_id;          /* guint64 id -> GHashTable of members, or NULL value */
} MemberCache;

/* A missing playlist is remembered as a NULL set. */
static void
member_set_free (gpointer members)
{
    /* The check is needed because the table hands its stored NULL, the mark for a missing
       playlist, to this function as well. */
    if (members)
        g_hash_table_destroy (members);
}

static void
member_cache_init (MemberCache *cache)
{
    cache->by_id = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, member_set_free);
}

static void
member_cache_clear (MemberCache *cache)
{
    g_hash_table_destroy (cache->by_id);
}

/* -1: no playlist of that id; else whether track is a member. */
static gint
member_cache_lookup (MemberCache *cache, Itdb_iTunesDB *itdb, guint64 id, Itdb_Track *track)
{
    GHashTable *members;

    /* The extended lookup tells "not looked up yet" from "looked up, no such playlist"; a plain
       lookup returns NULL for both and would repeat the search for each track. */
    if (!g_hash_table_lookup_extended (cache->by_id, &id, NULL, (gpointer *) &members))
    {
        Itdb_Playlist *pl = itdb_playlist_by_id (itdb, id);
        members = NULL;
        if (pl)
        {
            GList *gl;
            /* The set is a snapshot of the member list, keyed by track pointer. Later changes to
               that playlist are not seen until the cache is cleared and built anew. */
            members = g_hash_table_new (g_direct_hash, g_direct_equal);
            for (gl = pl->members; gl; gl = gl->next)
                g_hash_table_add (members, gl->data);
        }
        /* The key has to be copied because id is a local variable of this call; the table frees
           the copy through g_free. */
        g_hash_table_insert (cache->by_id, g_memdup2 (&id, sizeof id), members);
    }
    if (!members)
        return -1;
    return g_hash_table_contains (members, track) ? 1 : 0;
}

static gboolean splr_eval (Itdb_SPLRule *splr, Itdb_Track *track, MemberCache *cache);

/* Tests one rule on its own. Without a cache a playlist rule walks the member list directly, so it
   sees the current members; itdb_spl_update passes a cache because it tests many tracks. */
gboolean
itdb_splr_eval (Itdb_SPLRule *splr, Itdb_Track *track)
{
    return splr_eval (splr, track, NULL);
}

static gboolean
splr_eval (Itdb_SPLRule *splr, Itdb_Track *track, MemberCache *cache)
{
    ItdbSPLActionType at;
    ItdbSPLFieldType ft;
    gboolean known;
    const gchar *text = NULL;
    guint64 v = 0;

    g_return_val_if_fail (splr, FALSE);
    g_return_val_if_fail (track, FALSE);
    g_return_val_if_fail (track->itdb, FALSE);
    at = itdb_splr_get_action_type (splr);
    /* A known action on the wrong kind of field is refused here. An UNKNOWN kind goes on, and the
       branches below answer FALSE for actions they do not handle. */
    g_return_val_if_fail (at != ITDB_SPLAT_INVALID, FALSE);

    ft = field_type_of (splr->field);
    if (ft == ITDB_SPLFT_STRING)
        text = track_text (track, splr->field, &known);
    else
        v = track_number (track, splr->field, &known);
    /* Reached for a field that has no case in track_text or track_number, so no value exists to
       compare; the rule then does not match. */
    if (!known)
    {
        SHOULD_NOT_BE_REACHED ();
        return FALSE;
    }

    switch (ft)
    {
    case ITDB_SPLFT_INT:
        return eval_compare (splr->action, v, splr->fromvalue, splr->tovalue, FALSE);
    case ITDB_SPLFT_DATE:
        if (splr->action == ITDB_SPLACTION_IS_IN_THE_LAST
            || splr->action == ITDB_SPLACTION_IS_NOT_IN_THE_LAST)
        {
            /* The time must lie strictly after the limit. With a limit of 827200, a track played
               at 900000 is inside, while one with time 0 is outside and so matches "not in the
               last". The clock is read anew for each call. */
            gboolean inside = (gint64) v > in_the_last_limit ((gint64) time (NULL), splr->fromdate,
                                                              splr->fromunits);
            return splr->action == ITDB_SPLACTION_IS_IN_THE_LAST ? inside : !inside;
        }
        return eval_compare (splr->action, v, splr->fromvalue, splr->tovalue, TRUE);
    case ITDB_SPLFT_BOOLEAN:
        /* The rule's own values are not consulted: "is" means the flag is set and "is not" means
           it is clear. */
        if (splr->action == ITDB_SPLACTION_IS_INT)
            return v != 0;
        if (splr->action == ITDB_SPLACTION_IS_NOT_INT)
            return v == 0;
        return FALSE;
    case ITDB_SPLFT_PLAYLIST:
    {
        gboolean member;
        if (cache)
        {
            gint found = member_cache_lookup (cache, track->itdb, splr->fromvalue, track);
            /* A rule naming a playlist that does not exist matches no track, not even with "is
               not". The branch without a cache below keeps the same rule, so both ways agree. */
            if (found < 0)
                return FALSE;
            member = found == 1;
        }
        else
        {
            Itdb_Playlist *pl = itdb_playlist_by_id (track->itdb, splr->fromvalue);
            if (!pl)
                return FALSE;
            member = g_list_find (pl->members, track) != NULL;
        }
        if (splr->action == ITDB_SPLACTION_IS_INT)
            return member;
        if (splr->action == ITDB_SPLACTION_IS_NOT_INT)
            return !member;
        return FALSE;
    }
    case ITDB_SPLFT_BINARY_AND:
        /* A match needs one common bit, not all of them: with v 6 and fromvalue 3 the result is 2,
           so the rule holds. The negated action requires that no bit is shared. */
        if (splr->action == ITDB_SPLACTION_BINARY_AND)
            return (v & splr->fromvalue) != 0;
        if (splr->action == ITDB_SPLACTION_NOT_BINARY_AND)
            return (v & splr->fromvalue) == 0;
        return FALSE;
    case ITDB_SPLFT_STRING:
        return eval_text (splr->action, text, splr->string);
    case ITDB_SPLFT_UNKNOWN:
    default:
        g_return_val_if_fail (ft != ITDB_SPLFT_UNKNOWN, FALSE);
        return FALSE;
    }
}

/* ---- smart-playlist update ----------------------------------------------- */

static gint
cmp_text (const gchar *a, const gchar *b)
{
    /* Missing text sorts like empty text, ahead of other strings. The order is by byte value, so
       upper-case ASCII letters come before lower-case ones, unlike the case-folded matching in
       eval_text. */
    return strcmp (a ? a : "", b ? b : "");
}

static gint
cmp_desc_u64 (guint64 a, guint64 b)
{
    /* Compares instead of subtracting, since a 64-bit unsigned difference would not fit the gint
       result. The larger value sorts first. */
    return a > b ? -1 : a < b ? 1 : 0;
}

static gint
compare_by_limitsort (gconstpointer pa, gconstpointer pb, gpointer data)
{
    const Itdb_Track *a = pa, *b = pb;
    guint32 sort = GPOINTER_TO_UINT (data);
    gint r;

    /* The top bit of the sort code asks for the reverse order and is masked off to find the key.
       Play counts 5 and 2 give -1, so 5 comes first; with the bit set the result becomes 1 and 2
       comes first. The text keys return directly, without the reversal. */
    switch (sort & 0x7fffffff)
    {
    case ITDB_LIMITSORT_SONG_NAME: return cmp_text (a->title, b->title);
    case ITDB_LIMITSORT_ALBUM: return cmp_text (a->album, b->album);
    case ITDB_LIMITSORT_ARTIST: return cmp_text (a->artist, b->artist);
    case ITDB_LIMITSORT_GENRE: return cmp_text (a->genre, b->genre);
    case ITDB_LIMITSORT_MOST_RECENTLY_ADDED:
        r = cmp_desc_u64 ((guint64) a->time_added, (guint64) b->time_added);
        break;
    case ITDB_LIMITSORT_MOST_OFTEN_PLAYED:
        r = cmp_desc_u64 (a->play_count, b->play_count);
        break;
    case ITDB_LIMITSORT_MOST_RECENTLY_PLAYED:
        r = cmp_desc_u64 ((guint64) a->time_played, (guint64) b->time_played);
        break;
    case ITDB_LIMITSORT_HIGHEST_RATING:
        r = cmp_desc_u64 (a->rating, b->rating);
        break;
    default:
        return 0;
    }
    return (sort & 0x80000000) ? -r : r;
}

/* Accepts the sort codes that itdb_spl_update can carry out. The full code with its top bit is
   compared, so a stray top bit on a key without a reverse form is not let through to
   compare_by_limitsort. */
static gboolean
sort_known (guint32 sort)
{
    switch (sort)
    {
    case ITDB_LIMITSORT_RANDOM:
    case ITDB_LIMITSORT_SONG_NAME:
    case ITDB_LIMITSORT_ALBUM:
    case ITDB_LIMITSORT_ARTIST:
    case ITDB_LIMITSORT_GENRE:
    case ITDB_LIMITSORT_MOST_RECENTLY_ADDED:
    case ITDB_LIMITSORT_LEAST_RECENTLY_ADDED:
    case ITDB_LIMITSORT_MOST_OFTEN_PLAYED:
    case ITDB_LIMITSORT_LEAST_OFTEN_PLAYED:
    case ITDB_LIMITSORT_MOST_RECENTLY_PLAYED:
    case ITDB_LIMITSORT_LEAST_RECENTLY_PLAYED:
    case ITDB_LIMITSORT_HIGHEST_RATING:
    case ITDB_LIMITSORT_LOWEST_RATING:
        return TRUE;
    default:
        return FALSE;
    }
}

/* Decides whether the rules admit a track. With rule checking off or no rules at all, each track
   passes. OR stops at the first rule that holds, AND at the first that fails, and an operator
   other than these two admits nothing. */
static gboolean
track_selected (Itdb_Playlist *spl, Itdb_Track *t, MemberCache *cache)
{
    GList *gl;

    if (!spl->splpref.checkrules || !spl->splrules.rules)
        return TRUE;
    if (spl->splrules.match_operator == ITDB_SPLMATCH_OR)
    {
        for (gl = spl->splrules.rules; gl; gl = gl->next)
            if (splr_eval (gl->data, t, cache))
                return TRUE;
        return FALSE;
    }
    if (spl->splrules.match_operator == ITDB_SPLMATCH_AND)
    {
        for (gl = spl->splrules.rules; gl; gl = gl->next)
            if (!splr_eval (gl->data, t, cache))
                return FALSE;
        return TRUE;
    }
    return FALSE;
}

/* Rebuilds the members of a smart playlist from the whole track list: selects by rules, then
   orders and cuts by the limits if they are on. Other playlists are left alone, so it can be
   called on a whole list of mixed ones. */
void
itdb_spl_update (Itdb_Playlist *spl)
{
    GList *selection = NULL, *gl;
    Itdb_iTunesDB *itdb;
    MemberCache cache;

    g_return_if_fail (spl);
    g_return_if_fail (spl->itdb);
    if (!spl->is_spl)
        return;
    itdb = spl->itdb;

    /* The old members are dropped before the selection is made, so hand-added tracks do not
       survive an update, and the early returns below leave the playlist empty. */
    g_list_free (spl->members);
    spl->members = NULL;
    spl->item_count = 0;

    /* Built after the members are cleared: a rule naming this playlist sees
     * it empty, as the walk did. */
    member_cache_init (&cache);
    for (gl = itdb->tracks; gl; gl = gl->next)
    {
        Itdb_Track *t = gl->data;
        if (!t)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "t");
            g_list_free (selection);
            member_cache_clear (&cache);
            return;
        }
        /* With matchcheckedonly set, a track takes part when its checked field is 0; a nonzero
           value excludes it before the rules are tried. */
        if (spl->splpref.matchcheckedonly && t->checked != 0)
            continue;
        if (track_selected (spl, t, &cache))
            selection = g_list_prepend (selection, t);
    }
    member_cache_clear (&cache);
    /* Tracks were prepended for speed, so this restores the order of the database's track list,
       which is the final order when no limits apply. */
    selection = g_list_reverse (selection);
    if (!selection)
        return;

    /* Without limits the selection itself becomes the member list and must not be freed here. The
       path with limits builds a separate list and frees the selection at the end. */
    if (!spl->splpref.checklimits)
    {
        spl->members = selection;
        spl->item_count = (gint32) g_list_length (selection);
        return;
    }

    /* The order decides which tracks survive the cut below, so it has to be set first. An unknown
       sort code is logged and the tracks stay in database order. */
    if (spl->splpref.limitsort == ITDB_LIMITSORT_RANDOM)
        selection = randomize_list (selection);
    else if (sort_known (spl->splpref.limitsort))
        selection = g_list_sort_with_data (selection, compare_by_limitsort,
                                           GUINT_TO_POINTER (spl->splpref.limitsort));
    else
        g_warning ("Programming error: should not reach this point (default of switch (spl->splpref.limitsort)\n");

    /* A limit value of 0 keeps no tracks: the members stay empty and just the selection is freed. */
    if (spl->splpref.limitvalue != 0)
    {
        double total = 0, limit = spl->splpref.limitvalue;
        GList *kept = NULL;
        for (gl = selection; gl; gl = gl->next)
        {
            Itdb_Track *t = gl->data;
            double size;
            switch (spl->splpref.limittype)
            {
            /* The divisors are doubles so that fractions count: 90000 ms is 1.5 minutes, where
               integer division would give 1. Sizes use units of 1024 x 1024 bytes and its multiple
               by 1024. */
            case ITDB_LIMITTYPE_MINUTES: size = t->length_ms / 60000.0; break;
            case ITDB_LIMITTYPE_MB: size = t->size / 1048576.0; break;
            case ITDB_LIMITTYPE_SONGS: size = 1; break;
            case ITDB_LIMITTYPE_HOURS: size = t->length_ms / 3600000.0; break;
            case ITDB_LIMITTYPE_GB: size = t->size / 1073741824.0; break;
            default:
                g_warning ("Programming error: should not reach this point (default of switch (spl->splpref.limittype)\n");
                /* With an unknown limit type the total does not grow, so the cut does not take
                   effect, and the warning is repeated for each track. */
                size = 0;
                break;
            }
            /* A track that does not fit is skipped, and later, smaller ones still get their
               chance. With a limit of 10 minutes and tracks of 6, 5, 3 and 1, the 5 is passed over
               (11) while 6, 3 and 1 are kept; the total is then 10 and the loop ends. */
            if (total + size <= limit)
            {
                /* Collected newest first, then turned round: appending one
                 * by one would be quadratic. */
                t->itdb = itdb;
                kept = g_list_prepend (kept, t);
                total += size;
            }
            if (total >= limit)
                break;
        }
        spl->members = g_list_reverse (kept);
    }
    g_list_free (selection);
}

/* Updates smart playlists in list order. A rule that names another smart playlist therefore sees
   new members if that one stands earlier in the list, and the previous members if it stands later. */
void
itdb_spl_update_all (Itdb_iTunesDB *itdb)
{
    GList *gl;
    g_return_if_fail (itdb);
    for (gl = itdb->playlists; gl; gl = gl->next)
        itdb_spl_update (gl->data);
}

/* Like itdb_spl_update_all, but limited to smart playlists with the live-update flag. An empty
   list entry is passed over here without a message. */
void
itdb_spl_update_live (Itdb_iTunesDB *itdb)
{
    GList *gl;
    g_return_if_fail (itdb);
    for (gl = itdb->playlists; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        if (pl && pl->is_spl && pl->splpref.liveupdate)
            itdb_spl_update (pl);
    }
}
