# The iTunes library reader over library files.
harbex_add_fuzzer(fuzz_itunes_xml
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itunes_xml.cpp
  LIBS harbex_transfer harbex_library harbex_ui
  SEEDS ${HARBEX_SHARED_FIXTURES}/real/itunes-xml)
