# Play counts, on-the-go playlists, the store-download hook, compressed databases.
harbex_add_test(test_itdb_playcounts SOURCES test_itdb_playcounts.cpp LIBS ipoddb_internal ENV "TZ=UTC" TIMEOUT 120)
harbex_add_test(test_itdb_zlib SOURCES test_itdb_zlib.cpp LIBS ipoddb_internal ENV "TZ=UTC" TIMEOUT 120)
