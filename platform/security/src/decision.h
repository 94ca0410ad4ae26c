// The decision whether one library may be loaded.
#pragma once

#include "platform/security/hash_segment.h"
#include "platform/security/src/policy.h"

namespace kandrel {

struct Candidate {
  const char* name;
  Bytes image;         // the first page of a library, or the whole of a test-signature file
  Bytes hash_segment;  // null data for an unsigned library
  Purpose purpose;
};

// Stores a context for SigVerify_stop and answers 0, or logs why not and answers -1.
int SigVerify_start_impl(const Candidate& candidate, SigVerifyContext** context);

// The same on a worker of the pool, or the code with which the pool refuses the job.
int SigVerify_start_Ex(const Candidate& candidate, SigVerifyContext** context);

}  // namespace kandrel
