# Test binaries whose code under test runs threads of its own (engines, page
# pools, streams, discovery probes, the filters' worker threads), by the
# names cmake/ZrlFolder.cmake gives test binaries. Their tests carry the
# CTest label "threaded"; the target threaded_tests builds them (with the
# programs they start). ThreadSanitizer builds run only these:
#   cmake --build <dir> --target threaded_tests && ctest -L threaded
set(ZRL_THREADED_TESTS
  scan_api_util_ScanLog_test
  scan_image_CDataPoolFile_test
  scan_device_CNetworkStream_test
  scan_device_NetDiscovery_test
  scan_device_NetResultsTable_test
  scan_device_searchMFP_test
  scan_engine_CJpegDecoder_test
  scan_engine_CScanEngine_test
  scan_engine_CScanProtocol_test
  scan_engine_CTScannerJob_test
  scan_engine_CTScanner_M_test
  scan_engine_a3_CTScanner_A3_test
  scan_engine_a3_CTScanner_A3Job_test
  scan_engine_a3_CTScanner_A3Close_test
  scan_engine_a3_CTScanner_A3Net_test
  scan_engine_a3_CTScanner_A3Settings_test
  tests_scanner_ctscanner_test
  tests_scanner_lld_scan_test
  tests_scanner_a3_lld_test
  tests_scanner_lld_mscan_test
  tests_scanner_lld_lifecycle_test
  tests_scanner_lld_handles_test
  tests_usb_CUSBStream_test
  tests_usb_ScanProtocolUsb_test
  tests_usb_CTScannerUsb_test
  tests_usb_CTScannerMUsb_test
  tests_net_discovery_test
  tests_net_stream_test
  tests_net_standin_test
  print_common_FdIo_test
  print_pstozarnel_JobRoad_test
  print_pstozarnel_PrinterThreads_test
  tests_pstozarnel_FilterRoad_test
  tests_pstozarnel_UsbPrinterThreads_test
  print_rastertozarnel_PageCompression_test
  print_rastertozarnel_PageEncodeAhead_test
  print_rastertozarnel_RasterFilter_test)

# Reports from libraries built without ThreadSanitizer (GLib inside
# umockdev's preload library, TBB inside OpenCV) are silenced by this file.
set(ZRL_TSAN_OPTIONS "suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1")

# Called at the end of the top-level list file, once every test exists.
function(zrl_threaded_tests_target)
  get_property(found GLOBAL PROPERTY ZRL_THREADED_TARGETS)
  foreach(t ${ZRL_THREADED_TESTS})
    if(NOT t IN_LIST found)
      message(FATAL_ERROR "threaded test binary ${t} does not exist (cmake/ZrlFolder.cmake names test binaries)")
    endif()
  endforeach()
  add_custom_target(threaded_tests)
  add_dependencies(threaded_tests ${found})
endfunction()
