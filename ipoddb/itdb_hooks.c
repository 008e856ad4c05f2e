/* The calls the library makes into the program (the store-download reader,
 * a disk-mode iPod's description, the whole-file and head readers). The program registers them at start-up; a static library cannot rely on the linker to
 * find them, since an archive member is never pulled in for a weak
 * reference. */
#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_file.h"
#include "itdb_itunesdb.h"
#include "itdb_playcounts.h"
#include "itdb_private.h"

/* Read from the open paths of any thread; set once at start-up (or by a
 * test), so atomic pointer access is all that is needed. */
static gpointer registered_purchased_reader;
static gpointer registered_ext_sysinfo;
static gpointer registered_file_reader;
static gpointer registered_head_reader;

void
itdb_set_purchased_reader (ItdbPurchasedReaderFunc reader)
{
    g_atomic_pointer_set (&registered_purchased_reader, (gpointer) reader);
}

ItdbPurchasedReaderFunc
itdb_get_purchased_reader (void)
{
    return (ItdbPurchasedReaderFunc) g_atomic_pointer_get (&registered_purchased_reader);
}

void
itdb_set_ext_sysinfo_func (ItdbExtSysInfoFunc func)
{
    g_atomic_pointer_set (&registered_ext_sysinfo, (gpointer) func);
}

ItdbExtSysInfoFunc
itdb_get_ext_sysinfo_func (void)
{
    return (ItdbExtSysInfoFunc) g_atomic_pointer_get (&registered_ext_sysinfo);
}

void
itdb_set_file_reader (ItdbFileReaderFunc reader)
{
    g_atomic_pointer_set (&registered_file_reader, (gpointer) reader);
}

ItdbFileReaderFunc
itdb_get_file_reader (void)
{
    return (ItdbFileReaderFunc) g_atomic_pointer_get (&registered_file_reader);
}

void
itdb_set_head_reader (ItdbHeadReaderFunc reader)
{
    g_atomic_pointer_set (&registered_head_reader, (gpointer) reader);
}

ItdbHeadReaderFunc
itdb_get_head_reader (void)
{
    return (ItdbHeadReaderFunc) g_atomic_pointer_get (&registered_head_reader);
}
