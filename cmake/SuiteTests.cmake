# One ctest test per gtest suite: the test executable run with
# --gtest_filter=<Suite>.*, so that ctest starts one process per suite rather
# than one per test case (under the sanitizers every process costs about a
# second of start-up and exit scanning).
#
#   ks_suite_tests(<target> PREFIX <name> COST_BASE <n> PROPERTIES <prop> <value> ...
#                  LONG <test> <seconds> ...)
#
# After each link, the executable's --gtest_list_tests output is turned into
# add_test lines (cmake/ListSuites.cmake); ctest reads them through a small
# include file written here, which stands in a failing <prefix>_NOT_BUILT test
# while the executable is missing. Each test is named <prefix>.<Suite> (typed
# and parameterised suites keep their full names, Prefix/Suite/N) and has the
# COST of COST_BASE plus its number of cases, so that ctest starts the longer
# ones first; PROPERTIES go to every test of the target. LONG lists ctest
# names (<prefix>.<Suite>) with the seconds they take; a listed suite of the
# target gets the COST of ks_long_test_cost (below), so that the longest
# start before every other test, the longest of them first. The list may
# name tests of other targets (one list for the whole tree).
set(ks_list_suites_script "${CMAKE_CURRENT_LIST_DIR}/ListSuites.cmake")
# The script's hash goes into the listing command, so that a change to it
# lists every executable again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ks_list_suites_script}")
file(MD5 "${ks_list_suites_script}" ks_list_suites_hash)

# The COST of a long test that takes <seconds>: above the COST of any test
# ranked by its number of cases (COST_BASE plus cases stays below 100000).
function(ks_long_test_cost out seconds)
  math(EXPR cost "100000 + ${seconds}")
  set(${out} ${cost} PARENT_SCOPE)
endfunction()

function(ks_suite_tests target)
  cmake_parse_arguments(arg "" "PREFIX;COST_BASE" "PROPERTIES;LONG" ${ARGN})
  if(NOT arg_PREFIX)
    set(arg_PREFIX "${target}")
  endif()
  if(NOT arg_COST_BASE)
    set(arg_COST_BASE 0)
  endif()
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            "-DEXE=$<TARGET_FILE:${target}>"
            "-DOUT=${listed}"
            "-DPREFIX=${arg_PREFIX}"
            "-DCOST_BASE=${arg_COST_BASE}"
            "-DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
            "-DSCRIPT_HASH=${ks_list_suites_hash}"
            -P "${ks_list_suites_script}"
    BYPRODUCTS "${listed}"
    VERBATIM)
  # The target's own properties, applied to the listed tests at ctest time.
  set(props "")
  foreach(word IN LISTS arg_PROPERTIES)
    string(APPEND props " [==[${word}]==]")
  endforeach()
  # The long suites of this target, when the listing has them.
  set(long_costs "")
  set(long_args ${arg_LONG})
  while(long_args)
    list(POP_FRONT long_args name seconds)
    if(name MATCHES "^${arg_PREFIX}\\.")
      ks_long_test_cost(cost ${seconds})
      string(APPEND long_costs
        "  list(FIND ks_suites [==[${name}]==] found)\n"
        "  if(NOT found EQUAL -1)\n"
        "    set_tests_properties([==[${name}]==] PROPERTIES COST ${cost})\n"
        "  endif()\n")
    endif()
  endwhile()
  file(WRITE "${include_file}"
    "if(EXISTS [==[${listed}]==])\n"
    "  include([==[${listed}]==])\n"
    "  if(ks_suites)\n"
    "    set_tests_properties(\${ks_suites} PROPERTIES${props})\n"
    "  endif()\n"
    "${long_costs}"
    "else()\n"
    "  add_test([==[${arg_PREFIX}_NOT_BUILT]==] [==[${arg_PREFIX}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
