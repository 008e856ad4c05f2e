# Readers of a device library's files beside its databases: the play counts
# and ratings of "Dynamic.itdb", the purchased-books list and the
# voice-memo labels.
set(library_libs harbex_library harbex_ui harbex_transfer harbex_device)
harbex_add_fuzzer(fuzz_dynamic
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_dynamic.cpp
  LIBS ${library_libs}
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/library_fixtures.py dynamic-seeds)
harbex_add_fuzzer(fuzz_media_extras
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_media_extras.cpp
  LIBS ${library_libs}
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/extras_fixtures.py media-seeds)
