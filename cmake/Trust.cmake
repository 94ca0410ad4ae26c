# The root of trust that is built into the shell, and the chain with which the build signs libraries.
# Whatever signs with ${KANDREL_KEYS} depends on the target `kandrel_keys` and on ${KANDREL_KEYS}/attestation.pem.

set(KANDREL_ROOT_OF_TRUST "" CACHE STRING
  "SHA-256 of the root certificate that the shell trusts, as `kandrel-pack chain` prints it; empty for development")
set(KANDREL_SIGNING_KEYS "" CACHE PATH
  "Folder of a chain under that root, with which the build signs its libraries; empty for development")

set(root_hash_file ${PROJECT_BINARY_DIR}/trust/root_hash.txt)
set(root_source ${PROJECT_BINARY_DIR}/trust/root_of_trust.cpp)

if(KANDREL_SIGNING_KEYS)
  if(NOT KANDREL_ROOT_OF_TRUST)
    message(FATAL_ERROR "KANDREL_SIGNING_KEYS needs KANDREL_ROOT_OF_TRUST, the hash of that chain's root")
  endif()
  set(KANDREL_KEYS ${KANDREL_SIGNING_KEYS})
  add_custom_target(kandrel_keys)
else()
  # Made once: a new build of the tool is no reason for new keys.
  set(KANDREL_KEYS ${PROJECT_BINARY_DIR}/trust/development-keys)
  add_custom_command(OUTPUT ${root_hash_file} ${KANDREL_KEYS}/attestation.pem
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KANDREL_KEYS}
    COMMAND kandrel-pack chain ${KANDREL_KEYS} > ${root_hash_file}
    COMMENT "Making a development chain in ${KANDREL_KEYS}")
  add_custom_target(kandrel_keys DEPENDS ${root_hash_file})
endif()

if(KANDREL_ROOT_OF_TRUST)
  string(LENGTH "${KANDREL_ROOT_OF_TRUST}" length)
  if(NOT length EQUAL 64 OR NOT KANDREL_ROOT_OF_TRUST MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "KANDREL_ROOT_OF_TRUST must be 64 hexadecimal digits")
  endif()
  if(NOT KANDREL_SIGNING_KEYS)
    message(WARNING "Without KANDREL_SIGNING_KEYS, the shell will refuse the libraries that this build signs")
  endif()
  set(root_hash_file ${PROJECT_BINARY_DIR}/trust/configured_root_hash.txt)
  file(CONFIGURE OUTPUT ${root_hash_file} CONTENT "${KANDREL_ROOT_OF_TRUST}\n")
else()
  message(NOTICE "KANDREL_ROOT_OF_TRUST is not set: the shell trusts the development chain in ${KANDREL_KEYS}")
endif()

set(script ${CMAKE_CURRENT_LIST_DIR}/WriteRootOfTrust.cmake)
add_custom_command(OUTPUT ${root_source}
  COMMAND ${CMAKE_COMMAND} -DHASH_FILE=${root_hash_file} -DSOURCE=${root_source} -P ${script}
  DEPENDS ${root_hash_file} ${script})

# A library of its own, so that the shell's sources compile without waiting for the tool.
add_library(kandrel_root_of_trust STATIC ${root_source})
target_link_libraries(kandrel_root_of_trust PRIVATE kandrel_32bit)
add_dependencies(kandrel_root_of_trust kandrel_keys)
target_link_libraries(kandrel_core INTERFACE kandrel_root_of_trust)
