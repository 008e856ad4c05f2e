# The iTunes library stand-in over library files: load and write back
# (fuzz_itunes_library), and what it writes reads again the same
# (fuzz_itunes_library_round). Seeds of at most a few hundred KB (run-fuzzer
# replays a seed over 64 KB whole, without fuzzing it); the tests read the
# 2 MB windows-12.10.xml.
foreach(name fuzz_itunes_library fuzz_itunes_library_round)
  harbex_add_fuzzer(${name}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itunes_library.cpp
    LIBS harbex_itunes
    SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/itunes_xml_builder.py variants --seeds
    SEEDS ${HARBEX_SHARED_FIXTURES}/real/itunes-xml/mac-10.1.1.xml
          ${HARBEX_SHARED_FIXTURES}/real/itunes-xml/windows-10.1.1.xml
    REGRESSIONS fuzz_itunes_library)
endforeach()
target_compile_definitions(fuzz_itunes_library_round PRIVATE FUZZ_ROUND_TRIP)
