# Helpers shared by tests/, tests/fuzz/ and bench/.

# quorv_add_test(NAME SOURCES src... [LIBS lib...] [LOCKS lock...] [LABELS label...]
#                [TIMEOUT s] [SERIAL])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# LABELS are CTest labels for choosing tests (ctest -L):
#   desktop  - the window layer, the engine and whole runs, which scripts/test.sh also runs
#              under a window manager
# LOCKS names what the tests change for everyone on the test servers, so that CTest
# never runs two of them at once:
#   display  - the screen's mode, the pointer, the keyboard focus, injected input, and any
#              window shown: another test's window may cover it or, under a window
#              manager, take the keyboard focus from it
#   sound    - anything that plays into the null sink or records its monitor
# SERIAL runs each test alone: for tests that look at the whole screen, which any other
# test's window could cover.
function(quorv_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LOCKS;LABELS" ${ARGN})
  if(NOT QUORV_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${T_SERIAL})
  # The locks and labels are set once the tests are known: gtest_discover_tests flattens its
  # PROPERTIES, so a list of locks would keep only its first entry.
  if(T_LOCKS OR T_LABELS)
    set(lock_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake")
    file(WRITE "${lock_file}" "foreach(test IN LISTS ${name}_TESTS)\n")
    if(T_LOCKS)
      file(APPEND "${lock_file}"
           "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${T_LOCKS}\")\n")
    endif()
    if(T_LABELS)
      file(APPEND "${lock_file}"
           "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\n")
    endif()
    file(APPEND "${lock_file}" "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock_file}")
  endif()
endfunction()

# quorv_add_fuzzer(NAME SOURCES src... [LIBS lib...] [CORPUS dir])
# Builds a libFuzzer target when QUORV_FUZZ is on. scripts/fuzz.sh runs every target
# listed in the build folder's fuzzers/ for a bounded time, seeded from CORPUS (a folder
# of sample inputs; may be empty).
function(quorv_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT QUORV_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(NOT F_CORPUS)
    set(F_CORPUS "")
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${name}.txt
       CONTENT "$<TARGET_FILE:${name}> ${F_CORPUS}\n")
endfunction()
