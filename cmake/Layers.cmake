# The layers of the code: one static library per folder (each folder of src/core, qw_bloc, the
# shared screen kit, the page of the shell, each feature, each folder of the shell, the host), each
# naming the layers it builds on. A source may include headers of its own folder and of the folders
# its layer reaches through those links, never one above; quorl_check_layers() enforces it when the
# build is configured, and the test "layers" again on the sources as they are (cmake/LayerCheck.cmake).

set(QUORL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src)
cmake_path(NORMAL_PATH QUORL_SOURCE_ROOT)
include(${CMAKE_CURRENT_LIST_DIR}/LayerCheck.cmake)

# Records a layer: its folder (relative to src/), its sources and the folders it reaches.
function(quorl_declare_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LAYERS")
  set(reach ${folder})
  foreach(layer IN LISTS arg_LAYERS)
    get_property(below GLOBAL PROPERTY QUORL_LAYER_REACH_${layer})
    if(NOT below)
      message(FATAL_ERROR "Layer ${name} builds on ${layer}, which is not declared before it")
    endif()
    list(APPEND reach ${below})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(relative)
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${QUORL_SOURCE_ROOT}/${folder} NORMALIZE OUTPUT_VARIABLE path)
    file(RELATIVE_PATH shown ${QUORL_SOURCE_ROOT} ${path})
    list(APPEND relative ${shown})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUORL_LAYERS ${name})
  set_property(GLOBAL PROPERTY QUORL_LAYER_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY QUORL_LAYER_REACH_${name} ${reach})
  set_property(GLOBAL PROPERTY QUORL_LAYER_SOURCES_${name} ${relative})
endfunction()

# A static library of the sources of src/<folder>, linking each lower layer whole: every layer ends
# up whole in the app library, and one way of linking a layer on every link line.
# PCH names the global property holding the first layer of a group: it builds the precompiled
# headers the others of the group reuse.
function(quorl_add_layer name folder pch)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "SOURCES;LAYERS;LINKS")
  quorl_declare_layer(${name} ${folder} SOURCES ${arg_SOURCES} LAYERS ${arg_LAYERS})
  list(TRANSFORM arg_SOURCES PREPEND ${QUORL_SOURCE_ROOT}/${folder}/ OUTPUT_VARIABLE sources)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${QUORL_SOURCE_ROOT})
  get_property(first GLOBAL PROPERTY ${pch})
  if(first)
    quorl_precompile_headers(${name} REUSE_FROM ${first})
  else()
    quorl_precompile_headers(${name} PRIVATE ${QUORL_PCH_HEADERS})
    set_property(GLOBAL PROPERTY ${pch} ${name})
  endif()
  set(lower)
  foreach(layer IN LISTS arg_LAYERS)
    list(APPEND lower "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
  endforeach()
  target_link_libraries(${name} PUBLIC ${lower} ${arg_LINKS})
endfunction()

# quorl_layer(<target> FOLDER <folder of src/core> SOURCES <files relative to that folder>...
#             [LAYERS <lower layer targets>...] [LINKS <other libraries>...])
function(quorl_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;LAYERS;LINKS")
  quorl_add_layer(${name} core/${arg_FOLDER} QUORL_LAYER_PCH
    SOURCES ${arg_SOURCES} LAYERS ${arg_LAYERS} LINKS ${arg_LINKS})
endfunction()

# quorl_screen_layer(<target> FOLDER <folder of src> SOURCES <files relative to that folder>...
#                    [LAYERS <lower layer targets>...] [LINKS <other libraries>...])
# A layer of screens: it links the toolkit's screen libraries too.
function(quorl_screen_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;LAYERS;LINKS")
  quorl_add_layer(${name} ${arg_FOLDER} QUORL_SCREEN_LAYER_PCH
    SOURCES ${arg_SOURCES} LAYERS ${arg_LAYERS} LINKS ${arg_LINKS} ${QUORL_UI_DEPS})
endfunction()

# The layers a target links, its own links (LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES, link
# features unwrapped) followed through the project's targets that are no layer.
function(quorl_linked_layers out target)
  get_property(layers GLOBAL PROPERTY QUORL_LAYERS)
  set(found)
  set(pending ${target})
  set(seen ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(direct ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS direct interface)
      string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Z_]+,([^>]+)>$" "\\1" item "${item}")
      string(REGEX REPLACE "^\\$<LINK_ONLY:([^>]+)>$" "\\1" item "${item}")
      if(item IN_LIST seen OR NOT TARGET "${item}")
        continue()
      endif()
      list(APPEND seen ${item})
      if(item IN_LIST layers)
        list(APPEND found ${item})
      else()
        get_target_property(imported ${item} IMPORTED)
        if(NOT imported)
          list(APPEND pending ${item})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes the manifest of the layers for the test and fails the configuration when the layers do not
# hold. Called once every layer is declared.
function(quorl_check_layers)
  get_property(layers GLOBAL PROPERTY QUORL_LAYERS)
  set(text "# Generated by quorl_check_layers(): the layers of src/ for cmake/CheckLayers.cmake.\n")
  string(APPEND text "set(QUORL_LAYER_SOURCE_ROOT \"${QUORL_SOURCE_ROOT}\")\n")
  string(APPEND text "set(QUORL_LAYER_NAMES \"${layers}\")\n")
  foreach(layer IN LISTS layers)
    get_property(folder GLOBAL PROPERTY QUORL_LAYER_FOLDER_${layer})
    get_property(reach GLOBAL PROPERTY QUORL_LAYER_REACH_${layer})
    get_property(sources GLOBAL PROPERTY QUORL_LAYER_SOURCES_${layer})
    quorl_linked_layers(links ${layer})
    string(APPEND text "set(QUORL_LAYER_FOLDER_${layer} \"${folder}\")\n")
    string(APPEND text "set(QUORL_LAYER_OF_${folder} \"${layer}\")\n")
    string(APPEND text "set(QUORL_LAYER_REACH_${layer} \"${reach}\")\n")
    string(APPEND text "set(QUORL_LAYER_SOURCES_${layer} \"${sources}\")\n")
    string(APPEND text "set(QUORL_LAYER_LINKS_${layer} \"${links}\")\n")
  endforeach()
  set(manifest ${CMAKE_BINARY_DIR}/layers.cmake)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${text}" @ONLY)
  set_property(GLOBAL PROPERTY QUORL_LAYER_MANIFEST ${manifest})
  include(${manifest})
  quorl_require_layers()
endfunction()
