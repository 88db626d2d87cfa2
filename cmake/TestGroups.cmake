# Registers a GoogleTest program with CTest as groups of tests that run in one process each: up to
# QUORL_TESTS_PER_PROCESS tests of one suite a group. A sanitizer build's program takes up to seconds
# to start, and a fixture shared by a suite's tests is then made once per group, not once per test.
# The suites named in QUORL_SLOW_TEST_SUITES (without a parameterised suite's prefix), whose tests take
# seconds each, run up to QUORL_SLOW_TESTS_PER_PROCESS tests a process, so no process runs long.
# The groups are listed when ctest starts, from the program's own list, whenever it was rebuilt.
set(QUORL_TESTS_PER_PROCESS 8 CACHE STRING "Tests of one suite that run in one process (1: each alone)")
set(QUORL_SLOW_TESTS_PER_PROCESS 4 CACHE STRING "Tests of one slow suite that run in one process (1: each alone)")
set(QUORL_TEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test-groups-list.cmake)

function(quorl_add_test_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(include_file "${base}_include.cmake")
  set(tests_file "${base}_groups.cmake")
  # The properties go through a file of their own: they hold semicolons and brackets.
  set(quoted "")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND quoted " [==[${item}]==]")
  endforeach()
  file(WRITE "${base}_properties.cmake"
    "set(properties [===[${quoted}]===])\nset(slow [===[${QUORL_SLOW_TEST_SUITES}]===])\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  if(NOT EXISTS \"${tests_file}\" OR NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\"
     OR NOT \"${tests_file}\" IS_NEWER_THAN \"${QUORL_TEST_GROUPS_SCRIPT}\"
     OR NOT \"${tests_file}\" IS_NEWER_THAN \"${base}_properties.cmake\")
    set(program [==[$<TARGET_FILE:${target}>]==])
    set(output [==[${tests_file}]==])
    set(per_process ${QUORL_TESTS_PER_PROCESS})
    set(slow_per_process ${QUORL_SLOW_TESTS_PER_PROCESS})
    include([==[${base}_properties.cmake]==])
    include([==[${QUORL_TEST_GROUPS_SCRIPT}]==])
  endif()
  include(\"${tests_file}\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
