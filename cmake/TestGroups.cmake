# Registers a GoogleTest program with CTest as groups of tests that run in one process each: a
# sanitizer build's program takes up to seconds to start, and a fixture shared by a suite's tests is
# then made once per group, not once per test. A group holds up to QUORL_TESTS_PER_PROCESS tests of
# one suite whose times in tests/test-costs.cmake add up to at most QUORL_TEST_GROUP_MS, so no
# process runs long; a test with no recorded time in a suite of QUORL_SLOW_TEST_SUITES (without a
# parameterised suite's prefix) runs alone.
# The groups are listed when ctest starts, from the program's own list, whenever it was rebuilt.
set(QUORL_TESTS_PER_PROCESS 8 CACHE STRING "Tests of one suite that run in one process (1: each alone)")
set(QUORL_TEST_GROUP_MS 6000 CACHE STRING "Recorded milliseconds of the tests one process runs")
set(QUORL_TEST_COSTS ${CMAKE_SOURCE_DIR}/tests/test-costs.cmake)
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
     OR NOT \"${tests_file}\" IS_NEWER_THAN \"${base}_properties.cmake\"
     OR NOT \"${tests_file}\" IS_NEWER_THAN \"${QUORL_TEST_COSTS}\")
    set(program [==[$<TARGET_FILE:${target}>]==])
    set(output [==[${tests_file}]==])
    set(per_process ${QUORL_TESTS_PER_PROCESS})
    set(budget_ms ${QUORL_TEST_GROUP_MS})
    set(costs [==[${QUORL_TEST_COSTS}]==])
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
