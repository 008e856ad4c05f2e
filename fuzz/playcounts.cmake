# Readers of the files beside the database, and the compressed database.
harbex_add_fuzzer(fuzz_itdb_playcounts
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_playcounts.c
  LIBS ipoddb_internal
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/playcounts_builder.py --seeds playcounts
  EXTRA_SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/scale_shapes.py seeds otg)
# The inflate in memory (compressed databases and bare streams), and the
# compressed databases opened from a described device's folder.
harbex_add_fuzzer(fuzz_itdb_zlib
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_zlib.c
  LIBS ipoddb_internal
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/playcounts_builder.py --seeds zlib
  EXTRA_SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/playcounts_builder.py --streams)
harbex_add_fuzzer(fuzz_itdb_cdb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_zlib.c
  LIBS ipoddb_internal
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/device_descriptions.py seeds cdb ${HARBEX_SHARED_FIXTURES})
target_compile_definitions(fuzz_itdb_cdb PRIVATE FUZZ_CDB_OPEN)
