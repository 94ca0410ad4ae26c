// The device maker's policy for libraries: the JSON "security" section of oemconfig.so, which a thread of its
// own loads at start. Without that library there is no such policy.
//
// The first verification of any other library waits for the thread, so whoever checks a library after its
// verification has started finds the policy complete and needs no lock.
#pragma once

#include "platform/platform_libs/platform_libs.h"
#include "platform/security/sha.h"

namespace kandrel {

inline constexpr char kOemConfigLibrary[] = "oemconfig.so";

platform_lib_desc* _pl_oemconfig();

// Waits until the thread has ended. OBU_EWAITBROKEN means that the policy may be incomplete.
[[nodiscard]] Status await_oem_config();

bool library_version_check_enabled();

// Stores a copy of the version that the library must exceed, for the caller to `rpc_free`. Leaves `*version`
// alone when the library is not listed, and answers OBU_ENULL when it is listed and there is no memory.
[[nodiscard]] Status dynconfig_get_lib_version(const char* name, char** version);

// Whether the library of this hash is to be refused.
bool dynconfig_verify_lib_hash(const Sha256Digest& hash);

}  // namespace kandrel
