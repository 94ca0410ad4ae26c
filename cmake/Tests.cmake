# The kinds of test program. Each test case runs in a process of its own, since the shell starts only once.

include(GoogleTest)

find_path(KANDREL_GOOGLETEST googletest/src/gtest-all.cc PATHS /usr/src/googletest /usr/src REQUIRED)

foreach(width native 32bit)
  add_library(gtest_${width} STATIC
    ${KANDREL_GOOGLETEST}/googletest/src/gtest-all.cc
    ${KANDREL_GOOGLETEST}/googlemock/src/gmock-all.cc
    ${KANDREL_GOOGLETEST}/googletest/src/gtest_main.cc)
  target_include_directories(gtest_${width} SYSTEM
    PUBLIC ${KANDREL_GOOGLETEST}/googletest/include ${KANDREL_GOOGLETEST}/googlemock/include
    PRIVATE ${KANDREL_GOOGLETEST}/googletest ${KANDREL_GOOGLETEST}/googlemock)
  target_compile_options(gtest_${width} PRIVATE -w)
  target_link_libraries(gtest_${width} PUBLIC kandrel_${width})
endforeach()

set(KANDREL_TEST_TIMEOUT 120)

function(kandrel_register_tests name label)
  # Optimising GoogleTest's macros takes far longer than running them.
  target_compile_options(${name} PRIVATE -O0)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT ${KANDREL_TEST_TIMEOUT})
endfunction()

# kandrel_unit_test(name LABEL label SOURCES ...): 32-bit, linked with the real components and host layer.
function(kandrel_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" LABEL SOURCES)
  kandrel_add_32bit_program(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE gtest_32bit)
  kandrel_register_tests(${name} ${arg_LABEL})
endfunction()

# kandrel_native_test(name LABEL label SOURCES ... LIBRARIES ...): a program of the machine's own width.
function(kandrel_native_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" LABEL "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE gtest_native ${arg_LIBRARIES})
  kandrel_register_tests(${name} ${arg_LABEL})
endfunction()

# kandrel_system_test(name LABEL label SOURCES ...): native, and starts real shells through
# tests/support/system_test.h.
function(kandrel_system_test name)
  kandrel_native_test(${name} ${ARGN} LIBRARIES kandrel_apps test_libraries)
endfunction()

# kandrel_fuzz_target(name LABEL label): tests/fuzz/<name>.cpp with its inputs in tests/fuzz/corpus/<name>/.
# The fuzz preset makes a fuzzer of it, and the others a test that replays the corpus.
function(kandrel_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" LABEL "")
  kandrel_add_32bit_program(fuzz_${name} ${name}.cpp)
  if(KANDREL_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(fuzz_${name} PRIVATE fuzz_replay)
    add_test(NAME Corpus.${name} COMMAND fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set_tests_properties(Corpus.${name} PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${KANDREL_TEST_TIMEOUT})
  endif()
endfunction()

# A test that links `test_libraries` finds them all in the folder that the macro KANDREL_TEST_LIBRARIES names.
set(KANDREL_TEST_LIBRARIES ${PROJECT_BINARY_DIR}/test-libraries)
add_library(test_libraries INTERFACE)
target_compile_definitions(test_libraries INTERFACE KANDREL_TEST_LIBRARIES="${KANDREL_TEST_LIBRARIES}")

# kandrel_test_library(name SOURCES ... [what kandrel_add_module takes]): the signed library lib<name>.so.
function(kandrel_test_library name)
  kandrel_add_module(hosted_${name} FILE lib${name}.so DIRECTORY ${KANDREL_TEST_LIBRARIES} ${ARGN})
  target_compile_options(hosted_${name} PRIVATE -Wall -Wextra -Wshadow -Wno-missing-field-initializers -Werror)
  add_dependencies(test_libraries hosted_${name})
endfunction()

# kandrel_doc_examples(variable PAGE page NAMES name ...): at build time, the blocks of docs/<page> that
# follow a line "<!-- example NAME -->" become files NAME in the current binary folder, whose paths go into
# `variable`. A test includes or runs them, so that the page shows code that works.
function(kandrel_doc_examples variable)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" PAGE NAMES)
  list(TRANSFORM arg_NAMES PREPEND ${CMAKE_CURRENT_BINARY_DIR}/ OUTPUT_VARIABLE files)
  set(script ${PROJECT_SOURCE_DIR}/tests/support/doc_examples.awk)
  add_custom_command(OUTPUT ${files}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${files}
    COMMAND awk -v folder=${CMAKE_CURRENT_BINARY_DIR} -f ${script} ${PROJECT_SOURCE_DIR}/docs/${arg_PAGE}
    DEPENDS ${script} ${PROJECT_SOURCE_DIR}/docs/${arg_PAGE}
    COMMENT "Taking the examples out of docs/${arg_PAGE}")
  set(${variable} ${files} PARENT_SCOPE)
endfunction()
