# One build makes programs of two widths. A target links `kandrel_native` or `kandrel_32bit` to choose.

find_package(Threads REQUIRED)

add_library(kandrel_native INTERFACE)
target_include_directories(kandrel_native INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/sdk/include)
target_compile_options(kandrel_native INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wno-format-nonliteral -Wno-missing-field-initializers -Werror
  -fno-omit-frame-pointer
  # Log filters look for "/platform/" in a source path, so nothing above the tree may be part of it.
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}=.)
target_link_options(kandrel_native INTERFACE -fuse-ld=lld)
target_link_libraries(kandrel_native INTERFACE Threads::Threads)
if(KANDREL_SANITIZE)
  target_compile_options(kandrel_native INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_link_options(kandrel_native INTERFACE -fsanitize=address,undefined)
endif()

# Crash traces, caller lookups and the heap's call-stack records all walk frames.
add_library(kandrel_32bit INTERFACE)
target_compile_options(kandrel_32bit INTERFACE
  -m32 -msse2 -mfpmath=sse -fno-pie -fno-optimize-sibling-calls
  $<$<CXX_COMPILER_ID:GNU>:-fno-ipa-stack-alignment>
  $<$<BOOL:${KANDREL_FUZZ}>:-fsanitize=fuzzer-no-link>)
target_link_options(kandrel_32bit INTERFACE -m32 -no-pie)
target_link_libraries(kandrel_32bit INTERFACE kandrel_native)

# KANDREL_EMULATOR is the command in front of a 32-bit program: empty where the kernel runs one itself.
if(NOT DEFINED KANDREL_RUNS_32BIT)
  set(probe ${PROJECT_BINARY_DIR}/probe32)
  file(WRITE ${probe}.c "int main(void) { return 32; }\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 ${probe}.c -o ${probe} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The compiler cannot build 32-bit programs; ./dev installs what is missing")
  endif()
  execute_process(COMMAND ${probe} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  string(COMPARE EQUAL "${status}" 32 runs)
  set(KANDREL_RUNS_32BIT ${runs} CACHE BOOL "This kernel runs 32-bit programs")
endif()

set(KANDREL_EMULATOR "")
if(NOT KANDREL_RUNS_32BIT)
  find_program(KANDREL_QEMU qemu-i386 REQUIRED)
  set(KANDREL_EMULATOR ${KANDREL_QEMU})
  if(KANDREL_SANITIZE)
    # Without a bound on the address space, large mappings land on the sanitizer's shadow. It is a little
    # below 3 GB, because the sanitizer cannot poison a range that ends exactly there.
    list(APPEND KANDREL_EMULATOR -R 0xbfff0000)
  endif()
endif()

# The same as a list of C strings.
list(TRANSFORM KANDREL_EMULATOR REPLACE "^.+$" "\"\\0\"" OUTPUT_VARIABLE KANDREL_EMULATOR_WORDS)
list(JOIN KANDREL_EMULATOR_WORDS "," KANDREL_EMULATOR_WORDS)

# build/<preset>/run32 PROGRAM runs a 32-bit program by hand.
list(JOIN KANDREL_EMULATOR " " emulator_command)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/run32 CONTENT "#!/bin/sh\nexec ${emulator_command} \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A 32-bit program made of its own sources, the shell's components and the host layer.
function(kandrel_add_32bit_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kandrel_core)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${KANDREL_EMULATOR}")
endfunction()
