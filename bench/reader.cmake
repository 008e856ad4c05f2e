# Parse time and peak memory of the music-database reader.
add_executable(bench_itunesdb ${CMAKE_CURRENT_SOURCE_DIR}/bench_itunesdb.cpp)
target_link_libraries(bench_itunesdb PRIVATE ipoddb benchmark::benchmark)
target_compile_definitions(bench_itunesdb PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/itunesdb_builder.py")
