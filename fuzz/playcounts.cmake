# Readers of the files beside the database, and the compressed database.
harbex_add_fuzzer(fuzz_itdb_playcounts
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_playcounts.c
  LIBS ipoddb_internal
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/playcounts_builder.py --seeds playcounts
  EXTRA_SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/scale_shapes.py seeds otg)
harbex_add_fuzzer(fuzz_itdb_zlib
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_zlib.c
  LIBS ipoddb_internal
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/playcounts_builder.py --seeds zlib)
