// The hash segment and the whole decision: the input is a signed file, whose own root is trusted.

#include "platform/security/signature.h"
#include "platform/security/src/decision.h"

using namespace kandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  [[maybe_unused]] static const Status started = pl_lib_init(_pl_sigverify);
  const Bytes file(data, size);
  SigVerifyContext parts;
  Bytes segment;
  uint32_t serial = 0;
  (void)ParseUnsignedELF(file, parts);
  if (ParseELF_GetHash(file, segment) == 0) (void)ParseELF_GetSerial(file, segment, serial);
  if (ParseELF(file, segment, parts) == 0 && parts.certificate_count > 0) {
    sigverify.root_table[0].hash = sha256(parts.certificates[parts.certificate_count - 1]);
  }

  SigVerifyContext* context = nullptr;
  SigVerify_start_impl({"fuzzed.so", file, segment, Purpose::kTestSignature}, &context);
  SigVerify_stop(context);
  return 0;
}
