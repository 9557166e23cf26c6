# Read by CTest, with `source`, `program` and `label` set: registers each test of one GoogleTest program.
# A suite whose name ends in "OnDesktop" gets a private desktop for each of its tests.

set(status "not built")
if(EXISTS "${program}")
  execute_process(COMMAND "${program}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  add_test(${label}.cannotBeListed false)
  set_tests_properties(${label}.cannotBeListed PROPERTIES LABELS ${label})
  return()
endif()

set(environment
    "WENDREL_SOURCE_DIR=${source}"
    "LSAN_OPTIONS=suppressions=${source}/tests/lsan.supp:print_suppressions=0"
    "TSAN_OPTIONS=suppressions=${source}/tests/tsan.supp:halt_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1")

string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  ([^ ]+)$")
    set(test ${suite}.${CMAKE_MATCH_1})
    set(launcher "")
    set(processors 1)
    if(suite MATCHES "OnDesktop$")
      set(launcher "${source}/scripts/desktop")
      set(processors 2)
    endif()
    # Its captures keep an encoder of ten threads busy and judge what it brings about in a given time, which
    # others beside it would take away.
    if(suite STREQUAL "VideoOnDesktop")
      set(processors 7)
    endif()
    add_test(${test} ${launcher} "${program}" --gtest_filter=${test})
    set_tests_properties(${test} PROPERTIES LABELS ${label} TIMEOUT 180 PROCESSORS ${processors}
                         ENVIRONMENT "${environment}" SKIP_RETURN_CODE 77)
  endif()
endforeach()
