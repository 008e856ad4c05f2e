# Artwork and photo databases and the thumbnail pixel decoder. Seeds: the
# built databases (good and damaged) and the real ones.
harbex_add_fuzzer(fuzz_artworkdb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_artworkdb.c
  LIBS ipoddb_internal
  SEEDS ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/Artwork/ArtworkDB
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/artworkdb_builder.py seeds)
harbex_add_fuzzer(fuzz_photodb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_photodb.c
  LIBS ipoddb_internal
  SEEDS "${HARBEX_SHARED_FIXTURES}/real/photos-2010/Photos/Photo Database"
        "${HARBEX_SHARED_FIXTURES}/real/photos-2011/Photos/Photo Database"
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/photodb_builder.py seeds)
# The pixel decoder in memory, and over the same inputs from a thumbnail file.
harbex_add_fuzzer(fuzz_thumb_pixels
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_thumb_pixels.c
  LIBS ipoddb_internal
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/ithmb_builder.py seeds)
harbex_add_fuzzer(fuzz_thumb_ithmb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_thumb_pixels.c
  LIBS ipoddb_internal
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/ithmb_builder.py seeds)
target_compile_definitions(fuzz_thumb_ithmb PRIVATE FUZZ_THUMB_FROM_FILE)
