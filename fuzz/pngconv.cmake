# CgBI PNG converter over whole files. Seeds: the built PNG and CgBI files,
# good and damaged.
harbex_add_fuzzer(fuzz_pngconv
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_pngconv.cpp
  LIBS harbex_device
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/cgbi_builder.py)
