#include "platform/security/signature.h"

#include <algorithm>
#include <string_view>

#include "platform/security/oem_config.h"
#include "platform/security/src/decision.h"
#include "platform/security/src/device_config.h"
#include "platform/std/format.h"
#include "port/files.h"

namespace kandrel {
namespace {

Bytes bytes_at(const void* data, uint32_t size) {
  return data != nullptr ? Bytes(static_cast<const uint8_t*>(data), size) : Bytes();
}

bool has_static_hashes(const SigVerifyContext& context) {
  return context.mode == SigVerifyContext::Mode::kStaticHashes;
}

// A hash segment cannot hold its own hash.
bool is_exempt(const SigVerifyContext& context, uint32_t index) {
  return index == kHashSegmentIndex && !has_static_hashes(context);
}

std::optional<Bytes> table_entry(const SigVerifyContext& context, uint32_t index) {
  if (index >= context.program_headers.count()) return std::nullopt;
  return slice(context.hash_table, uint64_t{index} * context.hash_entry_size, context.hash_entry_size);
}

bool same(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool segment_matches(const SigVerifyContext& context, uint32_t index, Bytes data) {
  const auto entry = table_entry(context, index);
  if (!entry || context.program_headers.at(index)->p_filesz != data.size()) return false;
  return entry->size() == kSha256Size ? same(*entry, sha256(data)) : same(*entry, pl_pbl_SHA1Hash(data));
}

// The OEM configuration is what the others wait for, so it is judged by the policy as it stands.
Status complete_policy_for(std::string_view library) {
  if (!sigverify.pending) return OBU_SUCCESS;
  TRACE_MEDIUM("SigVerify_start checking is_test_enabled");
  const bool waits = library != kOemConfigLibrary;
  if (waits) TRY(await_oem_config());
  TRACE_MEDIUM("SigVerify_start is_test_enabled %d", sigverify.test_signing.load());
  if (waits) is_test_enabled();
  return OBU_SUCCESS;
}

std::optional<Sha256Digest> hash_of_table(Bytes page, Bytes segment, const char* name) {
  if (segment.data() == nullptr) {
    const auto hashes = Read_Hash_From_Devcfg(name);
    return hashes ? std::optional(sha256(hashes->table.bytes())) : std::nullopt;
  }
  SigVerifyContext context;
  return ParseELF(page, segment, context) == 0 ? std::optional(sha256(context.hash_table)) : std::nullopt;
}

}  // namespace

int SigVerify_start(const char* name, const void* page, uint32_t page_size, const void* segment,
                    uint32_t segment_size, SigVerifyContext** context) {
  TRACE_MEDIUM("SigVerify_start");
  if (complete_policy_for(name != nullptr ? name : "") != OBU_SUCCESS) return kRefused;
  if (!sigverify.test_signing) {
    return SigVerify_start_Ex(
        {name, bytes_at(page, page_size), bytes_at(segment, segment_size), Purpose::kCode}, context);
  }
  TRACE_HIGH("test enabled");
  global_state |= kSeenTestSigning;
  *context = nullptr;
  return kAccepted;
}

int SigVerify_stop(SigVerifyContext* context) {
  const StackPoolPtr<SigVerifyContext> owned(context);
  if (owned && has_static_hashes(*owned)) __wrap_free(const_cast<uint8_t*>(owned->hash_table.data()));
  return 0;
}

int SigVerify_verifyseg(const SigVerifyContext* context, uint32_t index, const void* data, uint32_t size) {
  if (context == nullptr || sigverify.test_signing || is_exempt(*context, index)) return kAccepted;
  TRACE_HIGH("verify segment %d at %p (0x%X B)", index, data, size);
  if (segment_matches(*context, index, bytes_at(data, size))) return kAccepted;
  LOG_ERROR("failed to verify segment %d", index);
  Sigverify_printstate(has_static_hashes(*context) ? kFoundStaticHashes : kFoundNothing);
  return kRefused;
}

int SigVerify_Streamhash_Init(const SigVerifyContext* context, uint32_t index, SigVerifyStreamHash* state) {
  if (sigverify.test_signing) return kAccepted;
  if (context == nullptr || state == nullptr) return kRefused;
  state->skip = is_exempt(*context, index) ? 1 : 0;
  if (state->skip != 0) return kAccepted;
  TRACE_LOW("In SigVerify_Streamhash_Init, verify segnum init %d", index);
  const auto entry = table_entry(*context, index);
  if (!entry || entry->size() != kSha256Size) {
    LOG_ERROR("failed to verify segment %d", index);
    return kRefused;
  }
  state->expected = entry->data();
  state->hash_length = entry->size();
  PL_J2_SHA256_Init(state->sha);
  return kAccepted;
}

int SigVerify_Streamhash_Stream(SigVerifyStreamHash* state, const void* data, uint32_t size) {
  if (sigverify.test_signing) return kAccepted;
  if (state == nullptr) return kRefused;
  if (state->skip == 0) PL_J2_SHA256_Update(state->sha, bytes_at(data, size));
  return kAccepted;
}

int SigVerify_Streamhash_Finalize(SigVerifyStreamHash* state) {
  if (sigverify.test_signing) return kAccepted;
  if (state == nullptr) return kRefused;
  if (state->skip != 0) return kAccepted;
  Sha256Digest digest;
  PL_J2_SHA256_Final(&digest, state->sha);
  const Bytes expected(state->expected, state->hash_length);
  if (same(digest, expected)) return kAccepted;
  libc::printf("(%x %x %x)\n", expected[0], expected[1], expected[2]);
  LOG_ERROR("failed to finalize verify segment %x %x %x  vs pHash:%p", digest[0], digest[1], digest[2],
            state->expected);
  return kRefused;
}

int SigVerify_get_lib_hash(const void* page, uint32_t page_size, const void* segment, uint32_t segment_size,
                           Sha256Digest& hash, const char* name) {
  const auto found = hash_of_table(bytes_at(page, page_size), bytes_at(segment, segment_size), name);
  if (!found) return kRefused;
  hash = *found;
  char digits[2 * kSha256Size + 1];
  for (size_t i = 0; i < hash.size(); ++i) std_snprintf(&digits[2 * i], sizeof "00", "%02x", hash[i]);
  LOG_HIGH("%s: HASH of library %s is %s", __func__, name, digits);
  return kAccepted;
}

}  // namespace kandrel
