cmake_minimum_required(VERSION 3.25)
# The layer rule as a test: cmake -DQUORL_LAYER_MANIFEST=<build>/layers.cmake -P cmake/CheckLayers.cmake
# reads the sources as they are now, so an include added after configuring fails it.
if(NOT QUORL_LAYER_MANIFEST OR NOT EXISTS "${QUORL_LAYER_MANIFEST}")
  message(FATAL_ERROR "No layer manifest: configure the build first")
endif()
include(${QUORL_LAYER_MANIFEST})
include(${CMAKE_CURRENT_LIST_DIR}/LayerCheck.cmake)
quorl_require_layers()
list(LENGTH QUORL_LAYER_NAMES count)
message(STATUS "The ${count} layers of src/ hold")
