# Parse time and peak memory of the music-database reader.
add_executable(bench_itunesdb ${CMAKE_CURRENT_SOURCE_DIR}/bench_itunesdb.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/itunesdb_walk.cpp)
target_link_libraries(bench_itunesdb PRIVATE ipoddb ipoddb_internal benchmark::benchmark)
target_compile_definitions(bench_itunesdb PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/itunesdb_builder.py")

# Time per entry of the shapes that once grew quadratically, at two sizes.
add_executable(bench_scale ${CMAKE_CURRENT_SOURCE_DIR}/bench_scale.cpp)
target_link_libraries(bench_scale PRIVATE ipoddb benchmark::benchmark)
target_compile_definitions(bench_scale PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_SHAPES="${CMAKE_SOURCE_DIR}/tests/fixtures/scale_shapes.py")
