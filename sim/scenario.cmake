# Scenario files, golden-frame comparison and the link report: the CI face of
# ledsim. Included once, by whichever of sim/ and tests/ configures first.
if(NOT TARGET sim_scenario)
  find_package(CLI11 CONFIG REQUIRED)
  add_library(sim_scenario STATIC
      ${CMAKE_CURRENT_LIST_DIR}/scenario.cpp
      ${CMAKE_CURRENT_LIST_DIR}/compare.cpp
      ${CMAKE_CURRENT_LIST_DIR}/link_report.cpp)
  target_include_directories(sim_scenario PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(sim_scenario PUBLIC sim sim_outputs CLI11::CLI11)
endif()
