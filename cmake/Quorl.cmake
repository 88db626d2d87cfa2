# Shared helpers for quorl's targets.

# Off, every source must include what it uses itself: a build without them shows one that does not.
option(QUORL_PCH "Precompile the common headers" ON)
function(quorl_precompile_headers target)
  if(QUORL_PCH)
    target_precompile_headers(${target} ${ARGN})
  endif()
endfunction()

set(QUORL_PCH_HEADERS
  <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QList>
  <QtCore/QHash> <QtCore/QMap> <QtCore/QObject> <QtCore/QPointer> <QtCore/QTimer>
  <QtCore/QDir> <QtCore/QFileInfo> <QtCore/QRegularExpression>
  <QCoro/QCoroTask> <QCoro/QCoroTimer> <QCoro/QCoroSignal>
  <nlohmann/json.hpp>
  <chrono> <functional> <memory> <optional> <string> <utility> <vector> <variant>)

# Unity builds: the C++ sources of a target are compiled in batches, one translation unit each.
# The batch files include their sources by paths relative to themselves, so they read the same in
# every clone and ccache finds them again at another path. A source with SKIP_UNITY_BUILD_INCLUSION
# set, or with compile flags, definitions, include folders or precompiled-header settings of its own,
# is compiled on its own.
set(QUORL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch (0: no unity builds)")

function(quorl_unity_build target)
  if(NOT QUORL_UNITY_BATCH_SIZE)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(unity_dir ${binary_dir}/${target}_unity)
  set(batches)
  set(batch)
  set(count 0)
  set(included)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    # As in CMake's own unity builds, a source with flags of its own is compiled on its own.
    set(alone FALSE)
    foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION SKIP_PRECOMPILE_HEADERS COMPILE_OPTIONS
                              COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(alone TRUE)
      endif()
    endforeach()
    if(alone OR path MATCHES "_autogen/")
      continue()
    endif()
    file(RELATIVE_PATH relative ${unity_dir} ${path})
    string(APPEND batch "#include \"${relative}\"\n")
    list(APPEND included ${path})
    math(EXPR count "${count} + 1")
    if(count EQUAL QUORL_UNITY_BATCH_SIZE)
      list(APPEND batches "${batch}")
      set(batch)
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(APPEND batches "${batch}")
  endif()
  list(LENGTH included total)
  if(total LESS 2)
    return()
  endif()
  set(index 0)
  set(unity_sources)
  foreach(batch IN LISTS batches)
    set(file ${unity_dir}/unity_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: one unity batch of ${target}.\n${batch}" @ONLY)
    list(APPEND unity_sources ${file})
    math(EXPR index "${index} + 1")
  endforeach()
  set_source_files_properties(${included} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${unity_sources})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes the included sources for headers and would warn about every type of theirs that holds
    # one from their anonymous namespaces.
    set_source_files_properties(${unity_sources} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
endfunction()

# Unity builds for every library and executable defined under dir and its subfolders.
function(quorl_unity_build_tree dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      quorl_unity_build(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quorl_unity_build_tree(${subdir})
  endforeach()
endfunction()
