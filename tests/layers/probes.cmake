cmake_minimum_required(VERSION 3.25)
# The layer rule on a small tree of probes (tree/) and a graph of targets (graph.dot):
# cmake -P tests/layers/probes.cmake. Each probe breaks the rule once; the check must name every
# one of them and nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/LayerCheck.cmake)

# The tree's layers as the build's manifest would state them, lowest first.
set(QUORL_LAYER_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/tree)
set(QUORL_LAYER_NAMES qw_bloc platform shared feature-a feature-b windows)
set(QUORL_LAYER_FOLDER_qw_bloc qw_bloc)
set(QUORL_LAYER_FOLDER_platform core/platform)
set(QUORL_LAYER_FOLDER_shared shared)
set(QUORL_LAYER_FOLDER_feature-a features/a)
set(QUORL_LAYER_FOLDER_feature-b features/b)
set(QUORL_LAYER_FOLDER_windows app/windows)
foreach(layer IN LISTS QUORL_LAYER_NAMES)
  set(QUORL_LAYER_OF_${QUORL_LAYER_FOLDER_${layer}} ${layer})
endforeach()
set(QUORL_LAYER_REACH_qw_bloc qw_bloc)
set(QUORL_LAYER_REACH_platform core/platform qw_bloc)
set(QUORL_LAYER_REACH_shared shared core/platform qw_bloc)
set(QUORL_LAYER_REACH_feature-a features/a ${QUORL_LAYER_REACH_shared})
set(QUORL_LAYER_REACH_feature-b features/b ${QUORL_LAYER_REACH_shared})
set(QUORL_LAYER_REACH_windows app/windows features/a features/b ${QUORL_LAYER_REACH_shared})
set(QUORL_LAYER_SOURCES_qw_bloc qw_bloc/bloc.h)
set(QUORL_LAYER_SOURCES_platform core/platform/clock.h)
set(QUORL_LAYER_SOURCES_shared shared/kit.h)
set(QUORL_LAYER_SOURCES_feature-a features/a/a.cpp features/a/a.h)
set(QUORL_LAYER_SOURCES_feature-b features/b/b.h)
set(QUORL_LAYER_SOURCES_windows app/windows/window.h)
set(QUORL_LAYER_LINKS_platform qw_bloc)
set(QUORL_LAYER_LINKS_shared platform)
set(QUORL_LAYER_LINKS_feature-a shared windows)
set(QUORL_LAYER_LINKS_feature-b shared feature-b)
set(QUORL_LAYER_LINKS_windows feature-a feature-b)

set(expected
  "  src/app/windows/window.h includes stray/loose.h, which is in no layer's folder"
  "  src/features/a/a.cpp (feature-a) includes app/windows/, which is not below its layer"
  "  src/features/a/a.cpp (feature-a) includes features/b/, which is not below its layer"
  "  src/features/a/a.h includes \"../b/b.h\": name headers by their path from src/"
  "  src/features/a/a.h includes \"a_parts.h\": name headers by their path from src/"
  "  src/features/a/unlisted.h is in no layer's source list (feature-a holds its folder)"
  "  src/qw_bloc/bloc.h (qw_bloc) includes core/platform/, which is not below its layer"
  "  src/stray/loose.h is in no layer's folder"
  "  feature-a links windows, which is not below it"
  "  feature-b links feature-b, which is not below it")

quorl_layer_problems(found)
if(NOT found STREQUAL expected)
  list(JOIN expected "\n" wanted)
  list(JOIN found "\n" got)
  message(FATAL_ERROR "The layer check found:\n${got}\ninstead of:\n${wanted}")
endif()

# A graph as `cmake --graphviz` writes it, with one upward link that closes a cycle.
set(expected
  "  the graph links platform to windows, which is not below it"
  "  the graph has a cycle through windows, feature-a, shared, platform")
quorl_layer_graph_problems(found ${CMAKE_CURRENT_LIST_DIR}/graph.dot)
if(NOT found STREQUAL expected)
  list(JOIN expected "\n" wanted)
  list(JOIN found "\n" got)
  message(FATAL_ERROR "The graph check found:\n${got}\ninstead of:\n${wanted}")
endif()
message(STATUS "The layer check names each probe")
