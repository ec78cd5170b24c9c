# The programs rastertoZarnel and rastertoZarnelB (the second build differs
# in one paper table and one screen), and the test support of the
# page-language writer's tests.


foreach(t raster_PrntSequence_test raster_RasterFilter_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE zrl_raster_test_support)
  endif()
endforeach()

foreach(prog rastertoZarnel rastertoZarnelB)
  add_executable(${prog} ${CMAKE_CURRENT_LIST_DIR}/rastertoZarnel_main.cpp)
  target_link_libraries(${prog} PRIVATE zrl_raster ${CMAKE_DL_LIBS})
endforeach()
target_compile_definitions(rastertoZarnelB PRIVATE ZRL_RASTER_BUILD_B=1)
