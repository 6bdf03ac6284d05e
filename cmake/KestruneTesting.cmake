# SPDX-License-Identifier: GPL-3.0-or-later
# kestrune_add_test(<name> SOURCES ... [LIBS ...] [LABEL label])
# One GoogleTest executable; each test case becomes a CTest test carrying the
# label. The label "concurrency" puts a test into the ThreadSanitizer run.
function(kestrune_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABEL" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrune_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 120)
endfunction()
