# Time and peak memory of the CgBI converter on a photo-sized image and of
# the local read-ahead thread.
add_executable(bench_devimage ${CMAKE_CURRENT_SOURCE_DIR}/bench_devimage.cpp)
target_link_libraries(bench_devimage PRIVATE harbex_device benchmark::benchmark)
target_compile_definitions(bench_devimage PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/cgbi_builder.py")
