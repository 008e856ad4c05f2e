# One factor for every wall-clock limit of the tests and the fuzz runs. The
# limits are written for a quiet machine; ctest time-outs are multiplied by
# HARBEX_TIME_SCALE here, and every test gets it in its environment, where
# the test support (harbex::test::Scaled) stretches watchdogs and waits by
# it. scripts/test picks it from the core count; a HARBEX_TIME_SCALE in the
# environment of the first configure, or -DHARBEX_TIME_SCALE=, overrides.
if(DEFINED ENV{HARBEX_TIME_SCALE} AND NOT DEFINED CACHE{HARBEX_TIME_SCALE})
  set(harbex_scale_default "$ENV{HARBEX_TIME_SCALE}")
else()
  set(harbex_scale_default 1)
endif()
set(HARBEX_TIME_SCALE ${harbex_scale_default} CACHE STRING
  "Factor of every wall-clock limit of the tests (a whole number, 1 on a quiet machine)")
if(NOT HARBEX_TIME_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "HARBEX_TIME_SCALE must be a whole number from 1, not '${HARBEX_TIME_SCALE}'")
endif()

# harbex_scaled_timeout(<test>... SECONDS <s>): the ctest time-out of the
# tests, s seconds on a quiet machine.
function(harbex_scaled_timeout)
  cmake_parse_arguments(ARG "" "SECONDS" "" ${ARGN})
  math(EXPR scaled "${ARG_SECONDS} * ${HARBEX_TIME_SCALE}")
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${scaled})
endfunction()
