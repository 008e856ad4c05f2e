# Load time and memory of a device library against an iTunes library.
add_executable(bench_library ${CMAKE_CURRENT_SOURCE_DIR}/bench_library.cpp)
target_link_libraries(bench_library PRIVATE harbex_library harbex_ui harbex_transfer benchmark::benchmark)
target_compile_definitions(bench_library PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/library_fixtures.py")
