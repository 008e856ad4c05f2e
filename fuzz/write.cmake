# The database writer over whatever the reader makes of a file: the written
# file must read back with the same tracks and playlists.
harbex_add_fuzzer(fuzz_itdb_write
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_write.c
  LIBS ipoddb
  SEEDS ${HARBEX_SHARED_FIXTURES}/real/itunesdb-v4f/iPod_Control/iTunes/iTunesDB
        ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/iTunes/iTunesDB
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/itunesdb_builder.py seeds)
