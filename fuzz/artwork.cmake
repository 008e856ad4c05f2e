# Artwork and photo databases and the thumbnail pixel decoder. The device
# targets' inputs begin with a device description: seeds are the built
# databases (good and damaged) and the real ones, each behind the
# description of a model it fits.
set(device_seeds ${CMAKE_SOURCE_DIR}/tests/fixtures/device_descriptions.py seeds)
harbex_add_fuzzer(fuzz_artworkdb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_artworkdb.c
  LIBS ipoddb_internal
  SEED_BUILDER ${device_seeds} artworkdb ${HARBEX_SHARED_FIXTURES})
harbex_add_fuzzer(fuzz_photodb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_photodb.c
  LIBS ipoddb_internal
  SEED_BUILDER ${device_seeds} photodb ${HARBEX_SHARED_FIXTURES})
# The pixel decoder in memory, and over the same inputs from a thumbnail file
# in the formats of a described device.
harbex_add_fuzzer(fuzz_thumb_pixels
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_thumb_pixels.c
  LIBS ipoddb_internal
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/ithmb_builder.py seeds)
harbex_add_fuzzer(fuzz_thumb_ithmb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_thumb_pixels.c
  LIBS ipoddb_internal
  SEED_BUILDER ${device_seeds} thumb ${HARBEX_SHARED_FIXTURES})
target_compile_definitions(fuzz_thumb_ithmb PRIVATE FUZZ_THUMB_FROM_FILE)
# A photo's stored image chosen and loaded, as the library and the photo view
# do it.
harbex_add_fuzzer(fuzz_photo_image
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_photo_image.cpp
  LIBS harbex_library harbex_ui harbex_transfer harbex_device
  SEED_BUILDER ${device_seeds} photo-image ${HARBEX_SHARED_FIXTURES})
target_include_directories(fuzz_photo_image PRIVATE ${CMAKE_SOURCE_DIR}/ipoddb)
