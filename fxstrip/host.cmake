# Host library of the single-driver image's modules (host binding of the seams).
add_library(fxstrip_host STATIC fxstrip/LED.cpp fxstrip/Varnel.cpp fxstrip/main.cpp)
# The host tests call the image's entry function as fxstrip_main().
set_source_files_properties(fxstrip/main.cpp PROPERTIES COMPILE_DEFINITIONS main=fxstrip_main)
target_link_libraries(fxstrip_host PUBLIC board_host)
