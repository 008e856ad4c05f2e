# Handling times of the main window's device tree and item list on a large
# device (run under xvfb-run).
add_executable(bench_window ${CMAKE_CURRENT_SOURCE_DIR}/bench_window.cpp)
target_link_libraries(bench_window PRIVATE harbex_ui harbex_library harbex_transfer benchmark::benchmark)
# The window's peer (tests/support/HarbexFramePeer.h).
target_include_directories(bench_window PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(bench_window PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/library_fixtures.py")
