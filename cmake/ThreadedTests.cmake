# Test binaries whose code under test runs threads of its own (engines, page
# pools, streams, discovery probes, the filters' worker threads). Their tests
# carry the CTest label "threaded"; the target threaded_tests builds them
# (with the programs they start). ThreadSanitizer builds run only these:
#   cmake --build <dir> --target threaded_tests && ctest -L threaded
set(ZRL_THREADED_TESTS
  scan_log_test
  scan_pool_test
  zrl_scan_device_CNetworkStream_test
  zrl_scan_device_NetDiscovery_test
  zrl_scan_device_NetResultsTable_test
  zrl_scan_device_searchMFP_test
  zrl_scan_engine_CScanProtocol_test
  zrl_scan_engine_CTScannerJob_test
  zrl_scan_engine_a3_CTScanner_A3_test
  zrl_scan_engine_a3_CTScanner_A3Job_test
  zrl_scan_engine_a3_CTScanner_A3Net_test
  zrl_scan_engine_a3_CTScanner_A3Settings_test
  scanner_engine_test
  scanner_lld_test
  scanner_a3_lld_test
  usb_stream_test
  usb_ctscanner_test
  net_discovery_test
  net_stream_test
  net_standin_test
  print_common_FdIo_test
  pstozarnel_JobRoad_test
  pstozarnel_PrinterThreads_test
  pstozarnel_FilterRoad_test
  pstozarnel_usb_test
  raster_PageCompression_test
  raster_PageEncodeAhead_test
  raster_RasterFilter_test)

# Reports from libraries built without ThreadSanitizer (GLib inside
# umockdev's preload library, TBB inside OpenCV) are silenced by this file.
set(ZRL_TSAN_OPTIONS "suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1")

# zrl_discover_tests(<target> [PROPERTIES <test properties...>])
# Registers the tests of a GoogleTest binary with CTest.
function(zrl_discover_tests target)
  cmake_parse_arguments(D "" "" "PROPERTIES" ${ARGN})
  set(props ${D_PROPERTIES})
  if(target IN_LIST ZRL_THREADED_TESTS)
    list(APPEND props LABELS threaded)
    set_property(GLOBAL APPEND PROPERTY ZRL_THREADED_TARGETS ${target})
  endif()
  if(ZRL_TSAN)
    list(APPEND props ENVIRONMENT "TSAN_OPTIONS=${ZRL_TSAN_OPTIONS}")
  endif()
  if(props)
    set(props PROPERTIES ${props})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
endfunction()

# Called at the end of the top-level list file, once every test exists.
function(zrl_threaded_tests_target)
  get_property(found GLOBAL PROPERTY ZRL_THREADED_TARGETS)
  foreach(t ${ZRL_THREADED_TESTS})
    if(NOT t IN_LIST found AND (TARGET PkgConfig::UMOCKDEV OR NOT t MATCHES "usb"))
      message(FATAL_ERROR "threaded test ${t} is not registered through zrl_discover_tests")
    endif()
  endforeach()
  add_custom_target(threaded_tests)
  if(found)
    add_dependencies(threaded_tests ${found})
  endif()
endfunction()
