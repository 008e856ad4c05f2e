# The music-database reader over whole files. Seeds of at most a few
# hundred KB (run-fuzzer replays a seed over 64 KB whole, without fuzzing
# it; the 3.4 MB real itunesdb-v0c is left to the reader's tests).
harbex_add_fuzzer(fuzz_itdb_parse
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_parse.c
  LIBS ipoddb
  SEEDS ${HARBEX_SHARED_FIXTURES}/real/itunesdb-v4f/iPod_Control/iTunes/iTunesDB
        ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/iTunes/iTunesDB
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/itunesdb_builder.py seeds
  EXTRA_SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/scale_shapes.py seeds reader)
