# zrl_glob_library(<target> LIBS <libs...> [TEST_LIBS <libs...>] [ISOLATE_TESTS <test basenames...>])
# Builds every non-test source of the current directory into a static
# library <target>; every <name>_test.cpp becomes a test binary
# <target>_<name>_test linked against it. Tests named in ISOLATE_TESTS run
# with a private /tmp and network namespace. Any *.cmake fragment in the
# directory is included afterwards for special targets.
function(zrl_glob_library target)
  cmake_parse_arguments(G "" "" "LIBS;TEST_LIBS;ISOLATE_TESTS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_main)\\.cpp$")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${G_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${G_LIBS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(iso "")
    if(base IN_LIST G_ISOLATE_TESTS)
      set(iso ISOLATE)
    endif()
    zrl_add_gtest(${target}_${base} ${iso} SOURCES ${t} LIBS ${target} ${G_TEST_LIBS})
  endforeach()
endfunction()
