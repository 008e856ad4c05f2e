# The readers of the device's AFC file- and device-information answers.
harbex_add_fuzzer(fuzz_afc_info
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_afc_info.cpp
  LIBS harbex_device
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/afc_info_seeds.py)
