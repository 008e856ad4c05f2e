# The iTunes settings files read at every start.
harbex_add_fuzzer(fuzz_settings
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings.cpp
  LIBS harbex_library harbex_ui harbex_transfer harbex_device
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/settings_seeds.py)
