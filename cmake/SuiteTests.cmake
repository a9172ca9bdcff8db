# One ctest test per gtest suite: the test executable run with
# --gtest_filter=<Suite>.*, so that ctest starts one process per suite rather
# than one per test case (under the sanitizers every process costs about a
# second of start-up and exit scanning).
#
#   ks_suite_tests(<target> PREFIX <name> COST_BASE <n> PROPERTIES <prop> <value> ...)
#
# After each link, the executable's --gtest_list_tests output is turned into
# add_test lines (cmake/ListSuites.cmake); ctest reads them through a small
# include file written here, which stands in a failing <prefix>_NOT_BUILT test
# while the executable is missing. Each test is named <prefix>.<Suite> (typed
# and parameterised suites keep their full names, Prefix/Suite/N) and has the
# COST of COST_BASE plus its number of cases, so that ctest starts the longer
# ones first; PROPERTIES go to every test of the target.
set(ks_list_suites_script "${CMAKE_CURRENT_LIST_DIR}/ListSuites.cmake")
# The script's hash goes into the listing command, so that a change to it
# lists every executable again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ks_list_suites_script}")
file(MD5 "${ks_list_suites_script}" ks_list_suites_hash)

function(ks_suite_tests target)
  cmake_parse_arguments(arg "" "PREFIX;COST_BASE" "PROPERTIES" ${ARGN})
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
  file(WRITE "${include_file}"
    "if(EXISTS [==[${listed}]==])\n"
    "  include([==[${listed}]==])\n"
    "  if(ks_suites)\n"
    "    set_tests_properties(\${ks_suites} PROPERTIES${props})\n"
    "  endif()\n"
    "else()\n"
    "  add_test([==[${arg_PREFIX}_NOT_BUILT]==] [==[${arg_PREFIX}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
