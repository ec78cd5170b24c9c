# Imported targets for the system libraries the project uses. Debian 12 ships
# no pkg-config or CMake files for some of them, so they are found by hand.

function(zrl_find_lib target lib header)
  find_library(ZRL_LIB_${lib} NAMES ${lib} REQUIRED)
  find_path(ZRL_INC_${lib} NAMES ${header} PATH_SUFFIXES ${ARGN} REQUIRED)
  add_library(${target} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${ZRL_LIB_${lib}}
    INTERFACE_INCLUDE_DIRECTORIES ${ZRL_INC_${lib}})
endfunction()

zrl_find_lib(zrl::cups cups cups/cups.h)
zrl_find_lib(zrl::cupsimage cupsimage cups/raster.h)
zrl_find_lib(zrl::jpeg jpeg jpeglib.h)
zrl_find_lib(zrl::jbig jbig jbig.h)          # test oracle only, never in products
zrl_find_lib(zrl::opencv_core opencv_core opencv2/core.hpp opencv4)
zrl_find_lib(zrl::opencv_imgproc opencv_imgproc opencv2/imgproc.hpp opencv4)
set_property(TARGET zrl::opencv_imgproc APPEND PROPERTY INTERFACE_LINK_LIBRARIES zrl::opencv_core)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET GLOBAL libusb-1.0)
add_library(zrl::usb ALIAS PkgConfig::LIBUSB)
# The USB tests run against emulated devices (umockdev); like GoogleTest it is
# needed to configure (tools/setup installs both).
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET GLOBAL umockdev-1.0)
find_program(ZRL_UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)
find_package(benchmark)
