# The iTunes library reader on a 50,000-track library, beside a bare SAX walk.
add_executable(bench_itunes_xml ${CMAKE_CURRENT_SOURCE_DIR}/bench_itunes_xml.cpp)
target_link_libraries(bench_itunes_xml PRIVATE harbex_transfer harbex_ui harbex_library
  harbex_itunes harbex_platform PkgConfig::LIBXML2 benchmark::benchmark)
target_compile_definitions(bench_itunes_xml PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/itunes_xml_builder.py")
