# The programs rastertoZarnel and rastertoZarnelB (the second build differs
# in one paper table and one screen), the test-side reader of their printer
# data, and the extra libraries of the page-language writer's tests.


add_library(zrl_printer_data_reader STATIC ${PROJECT_SOURCE_DIR}/tests/raster/PrinterDataReader.cpp)
target_include_directories(zrl_printer_data_reader PUBLIC ${PROJECT_SOURCE_DIR}/tests/raster)

foreach(t raster_PrntSequence_test raster_RasterFilter_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE zrl_printer_data_reader zrl_raster_testutil)
  endif()
endforeach()

foreach(prog rastertoZarnel rastertoZarnelB)
  add_executable(${prog} ${CMAKE_CURRENT_LIST_DIR}/rastertoZarnel_main.cpp)
  target_link_libraries(${prog} PRIVATE zrl_raster ${CMAKE_DL_LIBS})
endforeach()
target_compile_definitions(rastertoZarnelB PRIVATE ZRL_RASTER_BUILD_B=1)
# A filter process is started for every job, and most jobs are short: the C++
# runtime is linked in, so that the dynamic loader maps and relocates one
# library less (fewer page faults before the first page is read). Not in the
# sanitizer builds, whose runtimes replace the allocation functions.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ZRL_SANITIZE AND NOT ZRL_TSAN AND NOT ZRL_FUZZ)
  foreach(prog rastertoZarnel rastertoZarnelB)
    target_link_options(${prog} PRIVATE -static-libstdc++ -static-libgcc)
  endforeach()
endif()
