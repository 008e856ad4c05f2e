# Load time and memory of a device library against an iTunes library.
add_executable(bench_library ${CMAKE_CURRENT_SOURCE_DIR}/bench_library.cpp)
target_link_libraries(bench_library PRIVATE harbex_library harbex_ui harbex_transfer benchmark::benchmark)
target_compile_definitions(bench_library PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/library_fixtures.py")
# The column browser and preview in the window (run under xvfb-run).
add_executable(bench_browser ${CMAKE_CURRENT_SOURCE_DIR}/bench_browser.cpp)
target_link_libraries(bench_browser PRIVATE harbex_ui harbex_library harbex_transfer benchmark::benchmark)
# The window's peer (tests/support/HarbexFramePeer.h).
target_include_directories(bench_browser PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(bench_browser PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/browser_fixtures.py"
  HARBEX_BENCH_REAL="${CMAKE_SOURCE_DIR}/../shared/fixtures/real")
