# Run by ks_suite_tests (cmake/SuiteTests.cmake) after a test executable is
# linked: lists its gtest suites and writes one add_test per suite into OUT.
#   EXE        the test executable
#   OUT        the ctest file to write
#   PREFIX     the tests' name prefix
#   COST_BASE  added to each suite's number of cases to give its COST
#   WORKDIR    the tests' working directory
#   SCRIPT_HASH  unused here (see SuiteTests.cmake)
# The listing is read as JSON (--gtest_output=json with --gtest_list_tests):
# the plain listing prints parameter values, which may hold any character.
# Disabled suites and cases are left out, as gtest leaves them out of a
# filtered run.
set(json_file "${OUT}.json")
execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_output=json:${json_file}"
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${json_file}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${errors}${listing}")
endif()
file(READ "${json_file}" json)
file(REMOVE "${json_file}")

# A run whose every case skipped (a device that is not there) reports as
# skipped: gtest's summary then shows no case passed and ends with the list of
# skipped ones, with no failure after it.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
set(text "set(ks_suites \"\")\n")
string(JSON suite_count LENGTH "${json}" testsuites)
if(suite_count GREATER 0)
  math(EXPR last_suite "${suite_count} - 1")
  foreach(i RANGE ${last_suite})
    string(JSON suite GET "${json}" testsuites ${i} name)
    if(suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    string(JSON case_count LENGTH "${json}" testsuites ${i} testsuite)
    set(cases 0)
    math(EXPR last_case "${case_count} - 1")
    foreach(j RANGE ${last_case})
      string(JSON case GET "${json}" testsuites ${i} testsuite ${j} name)
      if(NOT case MATCHES "^DISABLED_")
        math(EXPR cases "${cases} + 1")
      endif()
    endforeach()
    if(cases EQUAL 0)
      continue()
    endif()
    set(name "${PREFIX}.${suite}")
    math(EXPR cost "${COST_BASE} + ${cases}")
    string(APPEND text
      "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " COST ${cost} SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==])\n"
      "list(APPEND ks_suites [==[${name}]==])\n")
  endforeach()
endif()
file(WRITE "${OUT}" "${text}")
