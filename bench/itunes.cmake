# The iTunes library stand-in: 50,000 adds, 500,000 playlist entries, the write;
# a 50,000-track library read and written beside a bare SAX walk.
add_executable(bench_itunes ${CMAKE_CURRENT_SOURCE_DIR}/bench_itunes.cpp)
target_link_libraries(bench_itunes PRIVATE harbex_transfer harbex_ui harbex_library harbex_itunes harbex_platform
  PkgConfig::LIBXML2 benchmark::benchmark)
target_compile_definitions(bench_itunes PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/tagged_mp3.py"
  HARBEX_BENCH_XML_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/itunes_xml_builder.py")
