# Read by CTest (a test include file written by zrl_discover_suites): lists
# the GoogleTest suites of a test binary and registers one CTest test per
# suite, <prefix><suite>, running the binary with --gtest_filter=<suite>.*.
# Set by the caller: ZRL_SUITES_TARGET, ZRL_SUITES_BINARY, ZRL_SUITES_EMULATOR,
# ZRL_SUITES_PREFIX, ZRL_SUITES_LABELS, ZRL_SUITES_PROPERTIES, ZRL_SUITES_DIR.

# A binary that is missing or cannot list its tests is one failing test.
if(NOT EXISTS "${ZRL_SUITES_BINARY}")
  add_test("${ZRL_SUITES_PREFIX}${ZRL_SUITES_TARGET}_NOT_BUILT" "${ZRL_SUITES_BINARY}")
  return()
endif()
execute_process(COMMAND ${ZRL_SUITES_EMULATOR} "${ZRL_SUITES_BINARY}" --gtest_list_tests
  WORKING_DIRECTORY "${ZRL_SUITES_DIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  add_test("${ZRL_SUITES_PREFIX}${ZRL_SUITES_TARGET}_NOT_LISTED" ${ZRL_SUITES_EMULATOR} "${ZRL_SUITES_BINARY}"
    --gtest_list_tests)
  return()
endif()

# The listing names each suite on a line of its own ("Suite." or
# "Instance/Suite.  # TypeParam = ..."); its tests follow indented.
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(name "${ZRL_SUITES_PREFIX}${CMAKE_MATCH_1}")
    add_test("${name}" ${ZRL_SUITES_EMULATOR} "${ZRL_SUITES_BINARY}" "--gtest_filter=${CMAKE_MATCH_1}.*")
    set_tests_properties("${name}" PROPERTIES LABELS "${ZRL_SUITES_LABELS}" WORKING_DIRECTORY "${ZRL_SUITES_DIR}"
      ${ZRL_SUITES_PROPERTIES})
  endif()
endforeach()
