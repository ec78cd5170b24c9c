# Renders a PDF to CUPS raster with CUPS's own gstoraster filter, called as
# the scheduler calls it for a queue (job arguments, PPD and content types in
# its environment), when the tests are built:
#   cmake -DGSTORASTER=<filter> -DPDF=<job> -DPPD=<ppd> -DOPTIONS=<options> -DOUT=<raster> -P render-raster.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PATH=/usr/bin:/bin PPD=${PPD} CONTENT_TYPE=application/pdf
    FINAL_CONTENT_TYPE=application/vnd.cups-raster ${GSTORASTER} 1 user title 1 "${OPTIONS}" ${PDF}
  OUTPUT_FILE ${OUT}.part ERROR_VARIABLE messages RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "gstoraster failed (${status}) on ${PDF} for ${PPD}:\n${messages}")
endif()
file(RENAME ${OUT}.part ${OUT})
