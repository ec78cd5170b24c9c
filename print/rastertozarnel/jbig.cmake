# T.82 encoder, halftone screening and JBIG band output: tests and benchmarks
# linked against the test support (jbigkit, the reference decoder/encoder,
# never part of a product), and the halftone table generator.

foreach(t raster_ZarnelEncoder_test raster_JbigCompression_test raster_PageEncodeAhead_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE zrl_raster_test_support)
  endif()
endforeach()

if(ZRL_BENCHMARKS AND benchmark_FOUND)
  foreach(b ZarnelEncoder HalftoneDither)
    add_executable(raster_${b}_bench ${CMAKE_CURRENT_LIST_DIR}/${b}_bench.cpp)
    target_link_libraries(raster_${b}_bench PRIVATE zrl_raster_test_support benchmark::benchmark)
    # Smoke run only (one case: each case makes its own A4 page first); the
    # figures come from a full run of the program.
    add_test(NAME raster_${b}_bench_smoke COMMAND raster_${b}_bench --benchmark_min_time=0.01
      --benchmark_filter=^[^/]*/[^/]*period16|^BM_EncodeBands/textlike)
  endforeach()
endif()

# Generator of the screens not given as data (see HalftoneTableGen_main.cpp).
add_executable(zrl_halftone_gen ${CMAKE_CURRENT_LIST_DIR}/HalftoneTableGen_main.cpp)
if(TARGET raster_HalftoneDither_test)
  add_dependencies(raster_HalftoneDither_test zrl_halftone_gen)
endif()
