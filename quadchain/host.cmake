# Host library of the four-driver image's modules (host binding of the seams).
set(QUADCHAIN_HOST_SOURCES quadchain/Varnel.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/quadchain/main.cpp)
  list(APPEND QUADCHAIN_HOST_SOURCES quadchain/main.cpp)
  # The host tests call the image's entry function as quadchain_main().
  set_source_files_properties(quadchain/main.cpp PROPERTIES COMPILE_DEFINITIONS main=quadchain_main)
endif()
add_library(quadchain_host STATIC ${QUADCHAIN_HOST_SOURCES})
target_link_libraries(quadchain_host PUBLIC board_host)
