# Host library of the single-driver image's modules (host binding of the seams).
set(FXSTRIP_HOST_SOURCES fxstrip/LED.cpp fxstrip/Varnel.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/fxstrip/main.cpp)
  list(APPEND FXSTRIP_HOST_SOURCES fxstrip/main.cpp)
  # The host tests call the image's entry function as fxstrip_main().
  set_source_files_properties(fxstrip/main.cpp PROPERTIES COMPILE_DEFINITIONS main=fxstrip_main)
endif()
add_library(fxstrip_host STATIC ${FXSTRIP_HOST_SOURCES})
target_link_libraries(fxstrip_host PUBLIC board_host)
