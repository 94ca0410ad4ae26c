# kandrel_add_module(name SOURCES source...
#   [FILE file]                 the library's file name; lib<name>_skel.so, which module <name> opens, by default
#   [DIRECTORY folder]          where it is written; the current binary folder by default
#   [NEEDS file...]             libraries that the shell loads with it, by their file names
#   [KEYS folder]               the signing chain; ${KANDREL_KEYS} by default
#   [STATIC_HASHES]             leaves it unsigned, and writes its hashes to <file>.hashes
#   [ARCH byte]                 the oldest DSP that runs it; ${KANDREL_ARCH} by default
#   [VERSION name:version]      a version note, by which an OEM can revoke it
#   [FLAGS flag...]             open flags that it asks for, such as RTLD_NOW
#   [ISLAND version [ISLAND_DESCRIPTORS n...]]
#   [NO_STARTUP]                without the start-up object: no constructor or destructor runs
#   [DEFINITIONS ...] [OPTIONS ...] [LINK_OPTIONS ...])
#
# Compiles, links, packs and signs a hosted library. `name` is an ordinary target: its own file is the library as
# linked, with line tables in every build type, which is what a debugger and addr2line want, and its property
# KANDREL_FILE is the path of the one that the shell loads.
# A static library that goes into a module links Kandrel::sdk. Needs the target Kandrel::pack.

include_guard(GLOBAL)

set(KANDREL_ARCH 0x20 CACHE STRING "The architecture byte of hosted libraries")

# The headers that come with the compiler of `language`, without those of the host's C library.
function(_kandrel_use_compiler_headers language source_type)
  set(compiler ${CMAKE_${language}_COMPILER} -m32)
  execute_process(COMMAND ${compiler} -print-file-name=include OUTPUT_VARIABLE own OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${compiler} -x ${source_type} -E -v - INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE text)
  string(REGEX MATCHALL "\n /[^ \n]*/c\\+\\+/[^ \n]*" folders "${text}")
  list(TRANSFORM folders STRIP)
  foreach(folder ${folders} ${own})
    target_compile_options(kandrel_sdk INTERFACE $<$<COMPILE_LANGUAGE:${language}>:-isystem${folder}>)
  endforeach()
endfunction()

block()
  cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH sdk)

  add_library(kandrel_sdk INTERFACE)
  add_library(Kandrel::sdk ALIAS kandrel_sdk)
  target_include_directories(kandrel_sdk INTERFACE ${sdk}/include)

  # The SDK's C library takes the place of the host's.
  target_include_directories(kandrel_sdk SYSTEM INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${sdk}/libc/c++> ${sdk}/libc)
  _kandrel_use_compiler_headers(C c)
  if(CMAKE_CXX_COMPILER)
    _kandrel_use_compiler_headers(CXX c++)
  endif()

  target_compile_options(kandrel_sdk INTERFACE
    -m32 -msse2 -mfpmath=sse -fPIC -nostdinc -ffreestanding -fbuiltin
    # The shell has no runtime for any of these.
    -fno-exceptions $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti> -fno-sanitize=all -fno-stack-protector -fcf-protection=none
    # A crash report walks the frames.
    -fno-omit-frame-pointer -fno-optimize-sibling-calls $<$<C_COMPILER_ID:GNU>:-fno-ipa-stack-alignment>
    # And addr2line finds a crash's source line in the linked file, whatever the build type. Packing leaves
    # out what the build type would not have had.
    $<$<NOT:$<CONFIG:Debug,RelWithDebInfo>>:-g1>)
  target_link_options(kandrel_sdk INTERFACE
    -m32 -nostdlib -fno-sanitize=all -fuse-ld=lld
    LINKER:-z,rela,-z,separate-loadable-segments,-z,norelro,-z,nognustack,-z,max-page-size=4096
    LINKER:--hash-style=both,--build-id=none,--no-eh-frame-hdr,--disable-new-dtags,--no-as-needed)

  add_library(kandrel_startup OBJECT EXCLUDE_FROM_ALL ${sdk}/startup/startup.c)
  target_link_libraries(kandrel_startup PRIVATE kandrel_sdk)
endblock()

# An empty library called `file`. Linking it records the need, whether or not this build makes the real one.
function(_kandrel_link_needed name file)
  string(MAKE_C_IDENTIFIER "kandrel_needed_${file}" stub)
  if(NOT TARGET ${stub})
    file(CONFIGURE OUTPUT ${stub}.c CONTENT "typedef int empty;\n")
    add_library(${stub} SHARED EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/${stub}.c)
    target_link_libraries(${stub} PRIVATE kandrel_sdk -Wl,-soname,${file})
  endif()
  target_link_libraries(${name} PRIVATE ${stub})
endfunction()

# Reads the arguments that kandrel_add_module has parsed.
function(_kandrel_pack name)
  set(packed ${arg_DIRECTORY}/${arg_FILE})
  # The line tables that the build type would not have had stay out of the packed file.
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "kandrel_add_module(${name}): objcopy is missing; install binutils")
  endif()
  set(without_lines ${CMAKE_CURRENT_BINARY_DIR}/${name}.packing.so)
  set(strip ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${name}> ${without_lines})
  set(input $<IF:$<CONFIG:Debug,RelWithDebInfo>,$<TARGET_FILE:${name}>,${without_lines}>)
  set(command $<TARGET_FILE:Kandrel::pack> library ${input} -o ${packed} --arch ${arg_ARCH})
  set(outputs ${packed})
  set(inputs $<TARGET_FILE:Kandrel::pack>)

  set(keywords VERSION FLAGS ISLAND ISLAND_DESCRIPTORS)
  set(options --lib-version --flags --island --island-descriptors)
  foreach(keyword option IN ZIP_LISTS keywords options)
    if(DEFINED arg_${keyword})
      list(JOIN arg_${keyword} , value)
      list(APPEND command ${option} ${value})
    endif()
  endforeach()

  if(arg_STATIC_HASHES)
    list(APPEND command --static-hashes > ${packed}.hashes)
    list(APPEND outputs ${packed}.hashes)
  elseif(arg_KEYS)
    list(APPEND command --keys ${arg_KEYS})
    list(APPEND inputs ${arg_KEYS}/attestation.pem)
  else()
    message(FATAL_ERROR "kandrel_add_module(${name}): set KANDREL_KEYS to a folder made by `kandrel-pack chain`")
  endif()

  file(MAKE_DIRECTORY ${arg_DIRECTORY})
  add_custom_command(TARGET ${name} POST_BUILD COMMAND ${strip} COMMAND ${command}
    BYPRODUCTS ${without_lines} ${outputs} VERBATIM)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS "${inputs}" KANDREL_FILE ${packed})
  if(TARGET kandrel_keys)
    add_dependencies(${name} kandrel_keys)
  endif()
endfunction()

function(kandrel_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC_HASHES;NO_STARTUP" "FILE;DIRECTORY;KEYS;ARCH;VERSION;ISLAND"
    "SOURCES;NEEDS;FLAGS;ISLAND_DESCRIPTORS;DEFINITIONS;OPTIONS;LINK_OPTIONS")
  if(DEFINED arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kandrel_add_module(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(keywords FILE DIRECTORY KEYS ARCH)
  set(defaults lib${name}_skel.so "${CMAKE_CURRENT_BINARY_DIR}" "${KANDREL_KEYS}" ${KANDREL_ARCH})
  foreach(keyword default IN ZIP_LISTS keywords defaults)
    if(NOT DEFINED arg_${keyword})
      set(arg_${keyword} "${default}")
    endif()
  endforeach()
  cmake_path(ABSOLUTE_PATH arg_DIRECTORY BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(arg_KEYS)
    cmake_path(ABSOLUTE_PATH arg_KEYS)
  endif()

  add_library(${name} MODULE ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX .linked.so SKIP_BUILD_RPATH ON)
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_link_libraries(${name} PRIVATE kandrel_sdk)
  # Behind the SDK's own options, so that these win.
  add_library(${name}_options INTERFACE)
  target_compile_options(${name}_options INTERFACE ${arg_OPTIONS})
  target_link_libraries(${name} PRIVATE ${name}_options ${arg_LINK_OPTIONS})
  if(NOT arg_NO_STARTUP)
    target_link_libraries(${name} PRIVATE kandrel_startup)
  endif()
  foreach(file IN LISTS arg_NEEDS)
    _kandrel_link_needed(${name} ${file})
  endforeach()
  target_link_libraries(${name} PRIVATE -lgcc)
  _kandrel_pack(${name})
endfunction()
