// Store downloads of an iOS device, called back by the database parse.
// Filled in later with the store-download reader; until then it adds nothing.
#include "itdb_itunesdb.h"
#include "itdb_playcounts.h"

extern "C" void ParsePurchased(Itdb_iTunesDB*, struct CAmdConnection*, GHashTable*) {}
