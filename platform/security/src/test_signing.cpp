// A valid test-signature file for this device's serial number switches verification off for the process.

#include "platform/exports/platform_zox.h"
#include "platform/security/signature.h"
#include "platform/security/src/decision.h"
#include "platform/std/format.h"

namespace kandrel {
namespace {

constexpr uint32_t kImplausibleSerial = 0xDEADC0DE;
constexpr size_t kFileNameSize = 32;

struct FileContents {
  StackPoolPtr<uint8_t> block;
  size_t size = 0;
};

bool is_valid_for(uint32_t serial, const char* name, Bytes file) {
  Bytes segment;
  uint32_t named_serial = 0;
  if (ParseELF_GetHash(file, segment) != 0 || ParseELF_GetSerial(file, segment, named_serial) != 0)
    return false;
  if (named_serial != serial) return false;
  SigVerifyContext* context = nullptr;
  if (SigVerify_start_Ex({name, file, segment, Purpose::kTestSignature}, &context) != kAccepted) return false;
  SigVerify_stop(context);
  return true;
}

bool SigVerify_FindandParseTestSig(const char* name, uint32_t serial) {
  TRACE_HIGH("Looking for testsig: %s", name);
  FileContents contents;
  // TODO: fopen and fread, to fill `contents`.
  if (!contents.block) return false;
  global_state |= kSeenTestSignatureFile;
  return is_valid_for(serial, name, {contents.block.get(), contents.size});
}

}  // namespace

bool is_test_enabled() {
  const std::lock_guard guard(sigverify.test_check_mutex);
  if (!sigverify.pending) {
    TRACE_HIGH("Already checked. is test enabled returned %d", sigverify.test_signing.load());
    return sigverify.test_signing;
  }
  const uint32_t serial = SecHWIO_GetSerialNumber();
  if (serial == kImplausibleSerial) LOG_ERROR("wtf %x", serial);
  char own_name[kFileNameSize];
  std_snprintf(own_name, sizeof own_name, "testsig-0x%lx.so", static_cast<unsigned long>(serial));
  const bool enabled =
      SigVerify_FindandParseTestSig(own_name, serial) || SigVerify_FindandParseTestSig("testsig.so", serial);
  sigverify.test_signing = enabled;
  sigverify.pending = false;
  TRACE_HIGH("is test enabled returned %d", enabled);
  return enabled;
}

}  // namespace kandrel
