# Store downloads: 5,000 download lists in one database open.
add_executable(bench_purchased ${CMAKE_CURRENT_SOURCE_DIR}/bench_purchased.cpp)
target_link_libraries(bench_purchased PRIVATE harbex_library harbex_ui harbex_transfer harbex_device ipoddb
  benchmark::benchmark)
target_compile_definitions(bench_purchased PRIVATE
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/extras_fixtures.py")
if(TARGET harbex_simulated_device)
  target_link_libraries(bench_purchased PRIVATE harbex_simulated_device)
  target_compile_definitions(bench_purchased PRIVATE HARBEX_BENCH_DEVICE=1)
endif()
