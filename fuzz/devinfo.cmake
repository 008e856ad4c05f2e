# Device description: SysInfo text, Preferences and compiled zone files.
harbex_add_fuzzer(fuzz_itdb_device
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_device.c
  LIBS ipoddb
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/tzif_fuzz_seeds.py)
