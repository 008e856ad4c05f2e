# The iTunes library stand-in over library files: parse, write, parse again.
# Seeds of at most a few hundred KB (run-fuzzer replays a seed over 64 KB
# whole and fuzzes its head); the tests read the 2 MB windows-12.10.xml.
harbex_add_fuzzer(fuzz_itunes_library
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itunes_library.cpp
  LIBS harbex_platform
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/itunes_xml_builder.py variants --seeds
  SEEDS ${HARBEX_SHARED_FIXTURES}/real/itunes-xml/mac-10.1.1.xml
        ${HARBEX_SHARED_FIXTURES}/real/itunes-xml/windows-10.1.1.xml)
