# Target build: the two images and the Varnel object for the Cortex-M4F.

set(FW_CXX_FLAGS
    -O2 -g
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
    -ffreestanding -ffunction-sections -fdata-sections
    -fstack-usage -fcallgraph-info=su
    ${FW_WARNINGS} ${FW_STRICT_WARNINGS})
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${FW_CXX_FLAGS}>")
include_directories(${CMAKE_SOURCE_DIR})

# Board support shared by both images.
add_library(board_fw OBJECT
    board/gpio.cpp
    board/rom.cpp
    board/delay.cpp
    board/startup.cpp
    board/system.cpp)

# The four-driver link module as a linkable object of its own: Varnel.o.
add_library(Varnel OBJECT quadchain/Varnel.cpp)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/Varnel.o
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:Varnel> ${CMAKE_BINARY_DIR}/Varnel.o
  DEPENDS $<TARGET_OBJECTS:Varnel>
  COMMENT "Varnel object: Varnel.o"
  VERBATIM)
add_custom_target(varnel_object ALL DEPENDS ${CMAKE_BINARY_DIR}/Varnel.o)

# fw_image(NAME SOURCES ... [OBJECTS ...]): links NAME.elf with the board
# support, the linker script and the project's own start-up, then writes
# NAME.bin, NAME.hex, NAME.map and prints the size line.
function(fw_image name)
  cmake_parse_arguments(A "" "" "SOURCES;OBJECTS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_OBJECTS} $<TARGET_OBJECTS:board_fw>)
  # Every output of every image lands at the top of the build directory:
  # NAME.elf beside NAME.bin, NAME.hex, NAME.map and Varnel.o.
  set_target_properties(${name} PROPERTIES SUFFIX ".elf"
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/board/linker.ld)
  target_link_options(${name} PRIVATE
      -T${CMAKE_SOURCE_DIR}/board/linker.ld
      -nostdlib -nostartfiles
      -Wl,--gc-sections
      -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map)
  target_link_libraries(${name} PRIVATE gcc)
  add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${CMAKE_BINARY_DIR}/${name}.bin
      COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> ${CMAKE_BINARY_DIR}/${name}.hex
      COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:${name}> -DSIZE=${CMAKE_SIZE} -DNM=${CMAKE_NM}
              -P ${CMAKE_SOURCE_DIR}/cmake/size-line.cmake
      VERBATIM)
endfunction()

add_subdirectory(fxstrip)
add_subdirectory(quadchain)
