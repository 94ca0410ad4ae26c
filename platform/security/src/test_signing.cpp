// A valid test-signature file for this device's serial number switches verification off for the process.

#include "platform/exports/platform_zox.h"
#include "platform/security/signature.h"
#include "platform/security/src/decision.h"
#include "platform/std/format.h"
#include "port/files.h"

namespace kandrel {
namespace {

constexpr uint32_t kImplausibleSerial = 0xDEADC0DE;
constexpr size_t kFileNameSize = 32;

struct FileContents {
  StackPoolPtr<uint8_t> block;
  size_t size = 0;
};

using Stream = std::unique_ptr<FILE, decltype([](FILE* stream) { std::fclose(stream); })>;

Stream open_to_read(const char* name) { return Stream(libc::fopen(name, "rb")); }

Status read_whole_file(const char* name, FileContents& contents) {
  const Stream stream = open_to_read(name);
  REQUIRE(stream, OBU_EFILEOPEN);
  const long size = std::fseek(stream.get(), 0, SEEK_END) == 0 ? std::ftell(stream.get()) : 0;
  REQUIRE(size > 0 && std::fseek(stream.get(), 0, SEEK_SET) == 0, OBU_ESIZE);
  contents.block.reset(static_cast<uint8_t*>(__wrap_malloc(size)));
  REQUIRE(contents.block, OBU_ENOMEM);
  contents.size = std::fread(contents.block.get(), 1, size, stream.get());
  REQUIRE(contents.size > 0, OBU_EFILEREAD);
  TRACE_HIGH("File size requested:%ld, file size read:%ld", size, static_cast<long>(contents.size));
  return OBU_SUCCESS;
}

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
  if (!open_to_read(name)) {
    TRACE_HIGH("testsig candidate: '%s' not found!", name);
    return false;
  }
  TRACE_HIGH("testsig candidate: '%s' found!", name);
  FileContents contents;
  if (read_whole_file(name, contents) != OBU_SUCCESS) return false;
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
