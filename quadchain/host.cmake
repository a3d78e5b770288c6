# Host library of the four-driver image's modules (host binding of the seams).
add_library(quadchain_host STATIC quadchain/Varnel.cpp quadchain/main.cpp)
# The host tests call the image's entry function as quadchain_main().
set_source_files_properties(quadchain/main.cpp PROPERTIES COMPILE_DEFINITIONS main=quadchain_main)
target_link_libraries(quadchain_host PUBLIC board_host)
