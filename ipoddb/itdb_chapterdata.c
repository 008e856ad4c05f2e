/* A track's chapter list: records, adding, removing and copying chapters. */
#include "itdb_itunesdb.h"

/* Keeps chapters in a GList that the chapter data owns, each chapter owning its title string.
   Copies are deep, so an original and its duplicate can be freed independently. Removing a chapter
   frees it, whereas unlinking only takes it off the list and leaves it to the caller. Null entries
   in a list are reported as GLib criticals instead of being dereferenced. */
Itdb_Chapter *
itdb_chapter_new (void)
{
    return g_new0 (Itdb_Chapter, 1);
}

void
itdb_chapter_free (Itdb_Chapter *chapter)
{
    g_return_if_fail (chapter);
    g_free (chapter->chaptertitle);
    g_free (chapter);
}

Itdb_Chapter *
itdb_chapter_duplicate (Itdb_Chapter *chapter)
{
    Itdb_Chapter *copy;

    g_return_val_if_fail (chapter, NULL);
    /* g_new does not clear the memory, so a field that is not assigned here would be undefined in
       the copy. */
    copy = g_new (Itdb_Chapter, 1);
    copy->startpos = chapter->startpos;
    copy->chaptertitle = g_strdup (chapter->chaptertitle);
    return copy;
}

Itdb_Chapterdata *
itdb_chapterdata_new (void)
{
    return g_new0 (Itdb_Chapterdata, 1);
}

/* Copies of the chapters in order; a null entry ends the walk and gives
 * no chapters. */
static GList *
dup_chapters (GList *chapters)
{
    GList *copy = NULL, *gl;

    for (gl = chapters; gl; gl = gl->next)
    {
        Itdb_Chapter *chapter = gl->data;
        if (!chapter)
        {
            /* Logs what a failed g_return_val_if_fail would, but written out so that the copies
               made so far can be freed before returning. */
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "chapter");
            g_list_free_full (copy, (GDestroyNotify) itdb_chapter_free);
            return NULL;
        }
        /* Prepending takes constant time where appending would walk the list for each chapter; the
           reversal at the end restores the order. */
        copy = g_list_prepend (copy, itdb_chapter_duplicate (chapter));
    }
    return g_list_reverse (copy);
}

Itdb_Chapterdata *
itdb_chapterdata_duplicate (Itdb_Chapterdata *chapterdata)
{
    Itdb_Chapterdata *copy;

    g_return_val_if_fail (chapterdata, NULL);
    /* Starts from a zeroed record, so a field that is not copied below is zero. */
    copy = itdb_chapterdata_new ();
    copy->header_0 = chapterdata->header_0;
    copy->header_4 = chapterdata->header_4;
    copy->header_8 = chapterdata->header_8;
    copy->chapters = dup_chapters (chapterdata->chapters);
    return copy;
}

void
itdb_chapterdata_remove_chapters (Itdb_Chapterdata *chapterdata)
{
    g_return_if_fail (chapterdata);
    while (chapterdata->chapters)
    {
        Itdb_Chapter *chapter = chapterdata->chapters->data;
        /* The link goes before the chapter is freed, so the list does not point at freed memory.
           This also lets a null entry be dropped and the loop go on. */
        chapterdata->chapters = g_list_delete_link (chapterdata->chapters, chapterdata->chapters);
        if (!chapter)
        {
            g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "chapter");
            continue;
        }
        itdb_chapter_free (chapter);
    }
}

void
itdb_chapterdata_free (Itdb_Chapterdata *chapterdata)
{
    g_return_if_fail (chapterdata);
    itdb_chapterdata_remove_chapters (chapterdata);
    g_free (chapterdata);
}

void
itdb_chapterdata_unlink_chapter (Itdb_Chapterdata *chapterdata, Itdb_Chapter *chapter)
{
    g_return_if_fail (chapterdata);
    g_return_if_fail (chapter);
    /* Compares pointers, not contents; a chapter that is not in the list leaves it unchanged. The
       caller has to free the chapter afterwards. */
    chapterdata->chapters = g_list_remove (chapterdata->chapters, chapter);
}

void
itdb_chapterdata_remove_chapter (Itdb_Chapterdata *chapterdata, Itdb_Chapter *chapter)
{
    g_return_if_fail (chapterdata);
    g_return_if_fail (chapter);
    /* The chapter is freed below whether or not it was found here, so the pointer is invalid after
       the call. */
    chapterdata->chapters = g_list_remove (chapterdata->chapters, chapter);
    itdb_chapter_free (chapter);
}

gboolean
itdb_chapterdata_add_chapter (Itdb_Chapterdata *chapterdata, guint32 startpos,
                              const gchar *chaptertitle)
{
    Itdb_Chapter *chapter;

    g_return_val_if_fail (chapterdata, FALSE);
    g_return_val_if_fail (chaptertitle, FALSE);
    chapter = itdb_chapter_new ();
    /* A start of 0 is not allowed on the device. */
    chapter->startpos = startpos == 0 ? 1 : startpos;
    chapter->chaptertitle = g_strdup (chaptertitle);
    /* Chapters stay in the order they were added; nothing sorts them by startpos. */
    chapterdata->chapters = g_list_append (chapterdata->chapters, chapter);
    return TRUE;
}
