# The iTunes library reader over library files: against the document walk it
# replaced (fuzz_itunes_xml), and alone with the match of a song
# (fuzz_itunes_xml_reader). Seeds of at most a few hundred KB (run-fuzzer
# replays a seed over 64 KB whole, without fuzzing it); the tests read the
# 2 MB windows-12.10.xml.
foreach(name fuzz_itunes_xml fuzz_itunes_xml_reader)
  harbex_add_fuzzer(${name}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itunes_xml.cpp
            ${CMAKE_SOURCE_DIR}/tests/itunes_xml_reference.cpp
    LIBS harbex_transfer harbex_library harbex_ui PkgConfig::LIBXML2
    SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/itunes_xml_builder.py variants --seeds
    SEEDS ${HARBEX_SHARED_FIXTURES}/real/itunes-xml/mac-10.1.1.xml
          ${HARBEX_SHARED_FIXTURES}/real/itunes-xml/windows-10.1.1.xml
    REGRESSIONS fuzz_itunes_xml)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endforeach()
target_compile_definitions(fuzz_itunes_xml_reader PRIVATE FUZZ_READER_ALONE)
