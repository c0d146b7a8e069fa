# velk_windows_part(NAME TOOLCHAIN TARGET FILE): the target NAME builds the
# target TARGET of this tree with the MinGW toolchain cmake/TOOLCHAIN.cmake,
# in a build folder of its own (BINARY_DIR/NAME), without tests; FILE is
# its output there. For the parts of another system or width that a build
# needs: the stub and velkpack.exe for the release packages, velkpack.exe
# for the i686 build's tests of it.
include(ExternalProject)
function(velk_windows_part name toolchain target output)
  ExternalProject_Add(${name}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_TESTS=OFF
               -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/${toolchain}.cmake
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${target}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/${name}/${output})
endfunction()
