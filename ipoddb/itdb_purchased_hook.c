/* Default store-download callback: does nothing. The program links its own
 * definition, which takes the place of this weak one. */
#include "itdb_playcounts.h"

__attribute__ ((weak)) void
ParsePurchased (Itdb_iTunesDB *itdb, struct CAmdConnection *connection, GHashTable *playcounts)
{
    (void) itdb;
    (void) connection;
    (void) playcounts;
}
