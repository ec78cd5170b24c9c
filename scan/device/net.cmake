# Benchmark of the TCP stream's read path (loopback, private network).
if(ZRL_BENCHMARKS AND benchmark_FOUND)
  add_executable(zrl_scan_device_CNetworkStream_bench ${CMAKE_CURRENT_LIST_DIR}/CNetworkStream_bench.cpp)
  target_link_libraries(zrl_scan_device_CNetworkStream_bench PRIVATE zrl_scan_device benchmark::benchmark
    Threads::Threads)
  add_test(NAME CNetworkStream_bench_smoke
    COMMAND ${PROJECT_SOURCE_DIR}/tests/isolate $<TARGET_FILE:zrl_scan_device_CNetworkStream_bench>
      --benchmark_min_time=0.01)
endif()
