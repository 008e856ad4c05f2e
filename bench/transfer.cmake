# Transfer throughput and per-file overhead against cp (run under xvfb-run).
add_executable(bench_transfer ${CMAKE_CURRENT_SOURCE_DIR}/bench_transfer.cpp)
target_link_libraries(bench_transfer PRIVATE harbex_transfer harbex_ui harbex_library benchmark::benchmark)
# The window's peer (tests/support/HarbexFramePeer.h).
target_include_directories(bench_transfer PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(bench_transfer PRIVATE
  HARBEX_BENCH_V73="${CMAKE_SOURCE_DIR}/../shared/fixtures/real/device-v73")
