# How a folder of the project is built and tested. Every folder with
# sources has a CMakeLists.txt that calls zrl_folder() once; programs,
# benchmarks and tests that are no GoogleTest binary are added after it.
#
# zrl_folder(<library>
#   [LIBS <libs...>]          libraries the folder's library uses (PUBLIC)
#   [TEST_LIBS <libs...>]     further libraries of every test binary
#   [ISOLATE [<tests...>]]    the named test binaries (all of them when none
#                             is named) run under tests/isolate: private /tmp
#                             and a network namespace holding only loopback
#   [EMULATOR <cmd...>]       every test binary runs under this command (a
#                             test bed such as tests/usb/run-umockdev)
#   [BY_SUITE [<tests...>]]   the named test binaries (all of them when none
#                             is named) are registered by suite (see Test
#                             binaries)
#   [UNIT <tests...>]         label of the named binaries (see Labels)
#   [INTEGRATION <tests...>]
#   [TEST_PREFIX <prefix>]    prefix of the CTest names of the folder's tests
#   [TEST_PROPERTIES <props...>]  CTest properties of every test of the folder
#   [TEST <test> [EMULATOR <cmd...>] [PROPERTIES <props...>] [BY_SUITE]]...)
#                             settings of one test binary that differ from
#                             the folder's; BY_SUITE: see Test binaries
#
# Library: every *.cpp of the folder except *_test.cpp, *_bench.cpp and
# *_main.cpp goes into the static library <library>, whose include directory
# is the folder; a folder of headers only gives an INTERFACE library. A
# program's main() lives in <name>_main.cpp; the folder's CMakeLists adds the
# program. Libraries of folders under tests/ know ZRL_SOURCE_DIR and
# ZRL_BINARY_DIR.
#
# Test binaries: every <name>_test.cpp is one GoogleTest binary, linked
# against <library>, TEST_LIBS and the tests' support library, named
#   <folder>_<name>_test
# where <folder> is the folder's path below the project root with "/" written
# as "_" (scan/engine_a3/CTScanner_A3_test.cpp -> scan_engine_a3_CTScanner_A3_test,
# tests/net/stream_test.cpp -> tests_net_stream_test). Tests are named <test>
# in the arguments above by their file name without ".cpp" (CTScanner_A3_test).
# Each binary's tests are registered with CTest under their GoogleTest names;
# a binary marked BY_SUITE is registered as one CTest test per GoogleTest
# suite instead (named <prefix><suite>, running the suite's tests in one
# process): for suites whose fixture is costly to set up once per process
# (a daemon started by SetUpTestSuite) and shared by the suite's tests, and
# for binaries of many in-process tests of milliseconds each, where starting
# a process per test costs more than the tests. The tests of such a binary
# must leave the process as they found it (environment, working directory,
# process-wide state).
#
# Labels: every test carries "unit" or "integration". A binary that runs
# under tests/isolate or another emulator (namespaces, daemons, stand-ins,
# emulated devices) is "integration", any other "unit"; UNIT and INTEGRATION
# override that. Binaries listed in cmake/ThreadedTests.cmake carry
# "threaded" as well. `ctest -L unit` is the quick tier.

set(ZRL_ISOLATE ${PROJECT_SOURCE_DIR}/tests/isolate)

# The folder's path below the project root, "/" written as "_".
function(zrl_folder_prefix out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" rel "${rel}")
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

function(zrl_folder library)
  # Folder-wide arguments come before the first TEST; each TEST block holds
  # the settings of one binary.
  set(head "")
  set(blocks "")
  set(current "")
  set(in_block FALSE)
  foreach(arg ${ARGN})
    if(arg STREQUAL "TEST")
      set(in_block TRUE)
      set(current "")
      set(expect_name TRUE)
    elseif(in_block AND expect_name)
      set(current ${arg})
      list(APPEND blocks ${arg})
      set(block_${arg} "")
      set(expect_name FALSE)
    elseif(in_block)
      list(APPEND block_${current} ${arg})
    else()
      list(APPEND head ${arg})
    endif()
  endforeach()
  cmake_parse_arguments(F "" "TEST_PREFIX"
    "LIBS;TEST_LIBS;ISOLATE;BY_SUITE;EMULATOR;UNIT;INTEGRATION;TEST_PROPERTIES" ${head})
  if(F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zrl_folder(${library}): unknown arguments ${F_UNPARSED_ARGUMENTS}")
  endif()
  set(isolate_all FALSE)
  if("ISOLATE" IN_LIST F_KEYWORDS_MISSING_VALUES)
    set(isolate_all TRUE)
  endif()
  set(by_suite_all FALSE)
  if("BY_SUITE" IN_LIST F_KEYWORDS_MISSING_VALUES)
    set(by_suite_all TRUE)
  endif()

  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_main)\\.cpp$")
  if(srcs)
    add_library(${library} STATIC ${srcs})
    target_include_directories(${library} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${library} PUBLIC ${F_LIBS})
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
      target_compile_definitions(${library} PRIVATE ZRL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        ZRL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    endif()
  else()
    add_library(${library} INTERFACE)
    target_include_directories(${library} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${library} INTERFACE ${F_LIBS})
  endif()

  zrl_folder_prefix(prefix)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(names "")
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    list(APPEND names ${base})
  endforeach()
  foreach(n ${blocks} ${F_UNIT} ${F_INTEGRATION} ${F_BY_SUITE})
    if(NOT n IN_LIST names)
      message(FATAL_ERROR "zrl_folder(${library}): no test ${n}.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  if(NOT isolate_all)
    foreach(n ${F_ISOLATE})
      if(NOT n IN_LIST names)
        message(FATAL_ERROR "zrl_folder(${library}): no test ${n}.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
    endforeach()
  endif()

  foreach(base ${names})
    set(target ${prefix}_${base})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${base}.cpp)
    set(libs ${library} ${F_TEST_LIBS})
    if(NOT library STREQUAL "zrl_test_support")
      list(APPEND libs zrl_test_support)
    endif()
    target_link_libraries(${target} PRIVATE ${libs} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${target} PRIVATE ZRL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZRL_BINARY_DIR="${PROJECT_BINARY_DIR}")

    set(emulator ${F_EMULATOR})
    if(isolate_all OR base IN_LIST F_ISOLATE)
      set(emulator ${ZRL_ISOLATE})
    endif()
    set(props ${F_TEST_PROPERTIES})
    set(by_suite "")
    if(by_suite_all OR base IN_LIST F_BY_SUITE)
      set(by_suite BY_SUITE)
    endif()
    if(base IN_LIST blocks)
      cmake_parse_arguments(B "BY_SUITE" "" "EMULATOR;PROPERTIES" ${block_${base}})
      if(B_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "zrl_folder(${library}): unknown settings of ${base}: ${B_UNPARSED_ARGUMENTS}")
      endif()
      if(B_EMULATOR)
        set(emulator ${B_EMULATOR})
      endif()
      list(APPEND props ${B_PROPERTIES})
      if(B_BY_SUITE)
        set(by_suite BY_SUITE)
      endif()
    endif()
    if(emulator)
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
      set(label integration)
    else()
      set(label unit)
    endif()
    if(base IN_LIST F_UNIT)
      set(label unit)
    elseif(base IN_LIST F_INTEGRATION)
      set(label integration)
    endif()
    zrl_discover_tests(${target} LABEL ${label} PREFIX "${F_TEST_PREFIX}" PROPERTIES ${props} ${by_suite})
  endforeach()
endfunction()

# zrl_discover_tests(<target> LABEL <unit|integration> [PREFIX <prefix>] [PROPERTIES <props...>] [BY_SUITE])
# Registers the tests of a GoogleTest binary with CTest, with its labels:
# one CTest test per GoogleTest test, or with BY_SUITE one per suite.
function(zrl_discover_tests target)
  cmake_parse_arguments(D "BY_SUITE" "LABEL;PREFIX" "PROPERTIES" ${ARGN})
  if(NOT D_LABEL MATCHES "^(unit|integration)$")
    message(FATAL_ERROR "test binary ${target}: label unit or integration required")
  endif()
  set(labels ${D_LABEL})
  set(props ${D_PROPERTIES})
  if(target IN_LIST ZRL_THREADED_TESTS)
    list(APPEND labels threaded)
    set_property(GLOBAL APPEND PROPERTY ZRL_THREADED_TARGETS ${target})
  endif()
  if(ZRL_TSAN)
    list(APPEND props ENVIRONMENT "TSAN_OPTIONS=${ZRL_TSAN_OPTIONS}")
  elseif(ZRL_SANITIZE)
    # OpenCV keeps to one thread in the sanitizer builds. With its thread
    # back end (TBB) at work, LeakSanitizer's check at the exit of the tests
    # that load libscanlld crashed in about one run in four ("Tracer caught
    # signal 11" in its scan of a thread's memory, after every test passed).
    list(APPEND props ENVIRONMENT "OPENCV_FOR_THREADS_NUM=1")
  endif()
  if(D_BY_SUITE)
    zrl_discover_suites(${target} "${D_PREFIX}" "${labels}" "${props}")
    return()
  endif()
  set(args DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS)
  if(D_PREFIX)
    list(APPEND args TEST_PREFIX ${D_PREFIX})
  endif()
  if(props)
    list(APPEND args PROPERTIES ${props})
  endif()
  gtest_discover_tests(${target} ${args})
  # Several labels cannot pass through gtest_discover_tests' PROPERTIES: they
  # are set by a file CTest reads after the binary's test list.
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${file} "foreach(t IN LISTS ${target}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# One CTest test per GoogleTest suite of the binary. CTest lists the suites
# when it runs (cmake/ZrlAddSuites.cmake, as gtest_discover_tests does in
# PRE_TEST mode), so that a suite added to the source is registered without
# a change here.
function(zrl_discover_suites target prefix labels props)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "set(ZRL_SUITES_TARGET [==[${target}]==])
set(ZRL_SUITES_BINARY [==[$<TARGET_FILE:${target}>]==])
set(ZRL_SUITES_EMULATOR [==[$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>]==])
set(ZRL_SUITES_PREFIX [==[${prefix}]==])
set(ZRL_SUITES_LABELS [==[${labels}]==])
set(ZRL_SUITES_PROPERTIES [==[${props}]==])
set(ZRL_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/ZrlAddSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# zrl_add_test(<name> [ISOLATE] LABEL <unit|integration> COMMAND <cmd...> [PROPERTIES <props...>])
# A test that is no GoogleTest binary (a script, a C program, a benchmark's
# smoke run); ISOLATE runs it under tests/isolate.
function(zrl_add_test name)
  cmake_parse_arguments(T "ISOLATE" "LABEL" "COMMAND;PROPERTIES" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|integration)$")
    message(FATAL_ERROR "test ${name}: label unit or integration required")
  endif()
  set(cmd ${T_COMMAND})
  if(T_ISOLATE)
    list(PREPEND cmd ${ZRL_ISOLATE})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} ${T_PROPERTIES})
endfunction()

# zrl_add_bench(<name> SOURCES <files...> LIBS <libs...> [DEPENDS <targets...>] [ISOLATE] [SMOKE <args...>])
# A Google Benchmark program <name> (only with ZRL_BENCHMARKS and the
# benchmark library). SMOKE registers the test <name>_smoke, which runs the
# program with <args> and ZRL_BENCH_SMOKE=1 in its environment, on which a
# benchmark takes tiny inputs: the run only shows that it works (one
# iteration: --benchmark_min_time=0); a benchmark that reports an error
# fails it. Figures come from running the program itself. DEPENDS: programs
# it runs.
function(zrl_add_bench name)
  cmake_parse_arguments(B "ISOLATE" "" "SOURCES;LIBS;DEPENDS;SMOKE" ${ARGN})
  if(NOT ZRL_BENCHMARKS OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
  if(DEFINED B_SMOKE OR "SMOKE" IN_LIST B_KEYWORDS_MISSING_VALUES)
    set(iso "")
    set(label unit)
    if(B_ISOLATE)
      set(iso ISOLATE)
      set(label integration)
    endif()
    zrl_add_test(${name}_smoke ${iso} LABEL ${label} COMMAND $<TARGET_FILE:${name}> ${B_SMOKE}
      PROPERTIES ENVIRONMENT ZRL_BENCH_SMOKE=1 FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
  endif()
endfunction()
