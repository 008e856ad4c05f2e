/* The writer's estimate of a database's size, set aside as its buffer
 * before the records are assembled. */
#include <string.h>

#include "itdb_playlist.h"
#include "itdb_write_private.h"

/* Sums what the tracks, both playlist lists, the album and artist tables and the genius string
   will need, reading the database without changing it. Every text is sized by text_size and each
   playlist list by playlists_size, and estimate_size adds these to a fixed base. Null tracks and
   playlists are skipped, while a null rule, chapter or podcast member still counts its fixed part.
   A sum that falls short costs only a regrow, because wcontents_at enlarges the buffer when a
   write passes its end. */
static guint64
text_size (const gchar *text)
{
    /* Two bytes per UTF-8 byte are enough for UTF-16: an ASCII letter needs 2, and so does a
       three-byte character. "abc" counts 24 + 16 + 6 = 46. */
    return text && *text ? MHOD_HEADER_SIZE + 16 + 2 * (guint64) strlen (text) : 0;
}

static guint64
playlists_size (GList *list)
{
    guint64 size = 0;
    for (GList *gl = list; gl; gl = gl->next)
    {
        Itdb_Playlist *pl = gl->data;
        guint64 members;
        if (!pl)
            continue;
        members = g_list_length (pl->members);
        size += MHYP_HEADER_SIZE + text_size (pl->name) + 40 + 648 + 96 + 136;
        for (GList *r = pl->splrules.rules; r; r = r->next)
        {
            const Itdb_SPLRule *rule = r->data;
            size += 140 + (rule ? 2 * text_size (rule->string) : 0);
        }
        /* Sections 2 and 3; a podcast group entry per member at most. */
        size += members * 2 * PLAIN_ENTRY_SIZE;
        if (itdb_playlist_is_podcasts (pl))
            for (GList *m = pl->members; m; m = m->next)
                size += MHIP_SIZE + (m->data ? text_size (((Itdb_Track *) m->data)->album) : 0) + 40;
        /* With 1000 members this adds 5 * (112 + 16000) = 80560 bytes. */
        if (itdb_playlist_is_mpl (pl))
            size += 5 * (72 + 40 + 16 * members);
    }
    return size;
}

/* About what the database will take, a little more rather than less: the
 * buffer is set aside once instead of growing through copies. */
guint64
estimate_size (FExport *fexp)
{
    Itdb_iTunesDB *itdb = fexp->itdb;
    GHashTable *tables[] = { fexp->albums, fexp->artists };
    guint64 size = 64 * 1024;

    for (GList *gl = itdb->tracks; gl; gl = gl->next)
    {
        const Itdb_Track *tr = gl->data;
        if (!tr)
            continue;
        size += MHIT_HEADER_SIZE;
        /* Each offset must be that of a string pointer in Itdb_Track, since the macro reads one
           there unchecked. */
        for (gsize i = 0; i < writer_n_track_texts; ++i)
            size += text_size (G_STRUCT_MEMBER (const gchar *, tr, writer_track_texts[i].offset));
        if (tr->chapterdata)
            for (GList *c = tr->chapterdata->chapters; c; c = c->next)
                size += 64 + (c->data ? text_size (((Itdb_Chapter *) c->data)->chaptertitle) : 0);
        if (tr->chapterdata && tr->chapterdata->chapters)
            size += 128;
    }
    size += playlists_size (itdb->playlists) + playlists_size (itdb->priv->type5_playlists);
    for (gsize t = 0; t < G_N_ELEMENTS (tables); ++t)
    {
        GHashTableIter iter;
        gpointer key;
        if (!tables[t])
            continue;
        g_hash_table_iter_init (&iter, tables[t]);
        while (g_hash_table_iter_next (&iter, &key, NULL))
        {
            /* The key is the first track of its entry, so its texts stand for the whole album or
               artist. */
            const Itdb_Track *tr = key;
            size += 88 + text_size (tr->album) + text_size (tr->album_artist) + text_size (tr->artist)
                    + text_size (tr->sort_album_artist) + text_size (tr->sort_artist);
        }
    }
    if (itdb->priv->genius_string)
        size += strlen (itdb->priv->genius_string);
    return size;
}
