# Host build: the firmware's modules on the board model, the emulator, tests.

option(LEDFW_SANITIZE "Build the host code with AddressSanitizer and UBSan" ON)
option(LEDFW_FUZZ "Instrument the host code for libFuzzer and build the fuzz targets (clang)" OFF)
add_compile_options(${FW_WARNINGS})
if(LEDFW_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(LEDFW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
else()
  # The libraries also go into the Python module (python/), a shared object:
  # position-independent, but with calls inside them bound at link time as in
  # an executable (no interposition, nothing exported but the module's entry).
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(CMAKE_CXX_VISIBILITY_PRESET hidden)
  set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
  add_compile_options(-fno-semantic-interposition)
endif()

set(FIRMWARE_DIR "${CMAKE_SOURCE_DIR}/build/firmware" CACHE PATH
    "Build directory of the firmware preset (images and Varnel.o)")
find_program(ARM_NM arm-none-eabi-nm)

# Libraries the emulator, its tools and the tests share.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET GLOBAL unicorn)
find_package(CLI11 CONFIG REQUIRED)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_subdirectory(model)

# The firmware's modules with the host binding of the seams. Each image's
# modules form their own library: the two images never share a test binary.
add_library(board_host STATIC board/gpio.cpp board/system.cpp)
target_compile_definitions(board_host PUBLIC LEDFW_HOST=1)
target_include_directories(board_host PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(board_host PUBLIC model_host)

foreach(image fxstrip quadchain)
  include(${CMAKE_SOURCE_DIR}/${image}/host.cmake OPTIONAL)
endforeach()

add_subdirectory(sim)
add_subdirectory(tools)
if(NOT LEDFW_SANITIZE)
  add_subdirectory(python)
endif()
# cmake --install and, for the release tree, the Debian package.
include(${CMAKE_SOURCE_DIR}/cmake/install.cmake)
if(TARGET _ledsim)
  include(${CMAKE_SOURCE_DIR}/cmake/packaging.cmake)
endif()
add_subdirectory(tests)
if(LEDFW_FUZZ)
  add_subdirectory(fuzz)
endif()
