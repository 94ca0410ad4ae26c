/*
 * Decides whether a candidate may be loaded, on a worker thread while the caller waits. A
 * candidate with a hash segment must carry a signature whose chain ends in a known root; one
 * without must be listed with its hashes in the device configuration. Either way the outcome is a
 * context holding the hash table against which segments are checked. Roots, group lists and the
 * authentication engine are shared through `sigverify`, and the engine is used under its mutex.
 */
#include "platform/security/src/decision.h"

#include <string_view>

#include "platform/base/scope.h"
#include "platform/exports/platform_zox.h"
#include "platform/par/par.h"
#include "platform/security/signature.h"
#include "platform/security/src/device_config.h"

namespace kandrel {
namespace {

constexpr uint32_t kLibraryCodeId = 1;

// A build for the open ecosystem would accept that range of groups on every device.
constexpr std::string_view kBuildMarker = "closed ecosystem";
constexpr std::string_view kOpenEcosystemMarker = "open ecosystem";
// The two markers differ, so `enable` is false here and the range has no effect.
constexpr secboot_tcg_policy kEcosystemPolicy{
    .enable = kBuildMarker == kOpenEcosystemMarker, .low = 0x10000, .high = 0x1ffff};

const char* purpose_name(Purpose purpose) { return purpose == Purpose::kCode ? "code" : "test"; }

// Only logs, after the decision has been made. Roots for the other purpose, and those whose first
// four hash bytes are zero, are left out of the list.
void explain_unknown_root(const Sha256Digest& hash, Purpose purpose) {
  LOG_ERROR("%ssig root: %02x,%02x,%02x,%02x %s", purpose_name(purpose), hash[0], hash[1], hash[2], hash[3],
            root_label(hash));
  for (size_t index = 0; index < sigverify.root_count; ++index) {
    const RootOfTrust& root = sigverify.roots()[index];
    if (!root.serves(purpose) || read_at<uint32_t>(root.hash, 0) == 0U) continue;
    LOG_ERROR("  image root[%d]: %02x,%02x,%02x,%02x %s", index, root.hash[0], root.hash[1], root.hash[2],
              root.hash[3], root_label(root.hash));
  }
  LOG_ERROR(":error: signature does not match image root");
}

// Compares whole hashes, although the log shows four bytes of each. A root that does not serve the
// purpose is passed over even if its hash would match.
bool is_trusted_root(const Sha256Digest& hash, Purpose purpose) {
  for (size_t index = 0; index < sigverify.root_count; ++index) {
    const RootOfTrust& root = sigverify.roots()[index];
    if (!root.serves(purpose)) continue;
    TRACE_HIGH("root[%d]: %02x,%02x,%02x,%02x", index, root.hash[0], root.hash[1], root.hash[2],
               root.hash[3]);
    if (root.hash != hash) continue;
    TRACE_HIGH("using root[%d] of %d", index, sigverify.root_count);
    TRACE_HIGH("oemid = %lx", static_cast<unsigned long>(SecHWIO_GetOEMID()));
    return true;
  }
  explain_unknown_root(hash, purpose);
  return false;
}

bool authenticate(const SigVerifyContext& context, const Sha256Digest& root, Purpose purpose) {
  const secboot_image_info image{context.header, context.hash_table, context.chain, context.signature};
  secboot_verified_info verified;
  // The lock spans both engine calls. Otherwise another thread could load its own root and groups
  // between them, and this image would be judged by those.
  const std::lock_guard guard(sigverify.engine_mutex);
  const auto& tcgs = purpose == Purpose::kCode ? sigverify.code_tcgs : sigverify.test_tcgs;
  const secboot_fuse_info fuses{.root_hash = root, .tcg_list = tcgs.items(), .tcg_policy = kEcosystemPolicy};
  return pl_secboot_init_fuses(&sigverify.engine, fuses) == SecbootResult::kOk &&
         pl_secboot_authenticate(&sigverify.engine, kLibraryCodeId, &image, &verified) == SecbootResult::kOk;
}

// The table does not state its hash type, so the entry size tells it: with 5 program headers, 160
// bytes mean SHA-256 entries of 32 and 100 bytes mean SHA-1 entries of 20. A table of 161 bytes
// leaves a remainder and is refused. Needs at least one program header, because it divides by
// their count.
bool derive_entry_size(SigVerifyContext& context) {
  const uint32_t count = context.program_headers.count();
  context.hash_entry_size = context.hash_table.size() / count;
  return context.hash_table.size() % count == 0 &&
         (context.hash_entry_size == kSha256Size || context.hash_entry_size == kSha1Size);
}

// Needs the whole file in `file`, since a segment that reaches beyond it is refused. The loop ends
// at the first index without a program header.
bool all_segments_match(const SigVerifyContext& context, Bytes file) {
  for (uint32_t index = 0; const auto header = context.program_headers.at(index); ++index) {
    const auto segment = slice(file, header->p_offset, header->p_filesz);
    if (!segment || SigVerify_verifyseg(&context, index, segment->data(), segment->size()) != kAccepted)
      return false;
  }
  return true;
}

bool accept_signed(const Candidate& candidate, SigVerifyContext& context, Findings& findings) {
  // Set before the first check, so that a refusal is reported as one of a signed library.
  findings = kFoundSignature;
  if (ParseELF(candidate.image, candidate.hash_segment, context) != 0) return false;
  if (context.certificate_count == 0) return false;
  // The last certificate of the chain is taken as its root. The count was checked just above, as
  // the index would wrap at zero.
  const Sha256Digest root = sha256(context.certificates[context.certificate_count - 1]);
  if (!is_trusted_root(root, candidate.purpose) || !authenticate(context, root, candidate.purpose))
    return false;
  global_state |= kSeenAuthentication;
  if (!derive_entry_size(context)) return false;
  // For code the image is just the first page, so its segments are left to later calls of
  // SigVerify_verifyseg. A test-signature file is here in full and is checked at once.
  return candidate.purpose == Purpose::kCode || all_segments_match(context, candidate.image);
}

bool accept_unsigned(const Candidate& candidate, SigVerifyContext& context, Findings& findings) {
  TRACE_HIGH("Shared object %s is unsigned", candidate.name);
  auto hashes = Read_Hash_From_Devcfg(candidate.name);
  if (!hashes) return false;
  findings = kFoundStaticHashes;
  context.mode = SigVerifyContext::Mode::kStaticHashes;
  context.hash_entry_size = kSha256Size;
  // The block now belongs to the context, and `hashes` no longer frees it; the size and segment
  // count in `hashes` remain readable.
  context.hash_table = {hashes->table.block.release(), hashes->table.size};
  TRACE_HIGH("Switching to HASHVERIFY for %s", candidate.name);
  // Parsing comes first because the comparison needs the program headers. A configuration made for
  // another number of segments is refused.
  return ParseUnsignedELF(candidate.image, context) == 0 &&
         hashes->segment_count == context.program_headers.count();
}

// Lives on the stack of SigVerify_start_Ex and refers to the caller's candidate, so both have to
// last until the worker is done.
struct SigVerifyAuthJob {
  const Candidate& candidate;
  SigVerifyContext** context;
  int result = 0;
};

void SigVerify_AuthWork(void* argument) {
  TRACE_MEDIUM("Work thread - SigVerify_AuthWork()");
  auto& job = *static_cast<SigVerifyAuthJob*>(argument);
  job.result = SigVerify_start_impl(job.candidate, job.context);
  TRACE_MEDIUM("Work thread - SigVerify_AuthWork(), return");
}

Status run_on_a_worker(SigVerifyAuthJob& job) {
  void* const argument = &job;
  int32_t flag = 0;
  int32_t collected = 0;
  ZEB_par_block();
  // Pairs with the block call on every way out, including the early returns of TRY.
  const ScopeExit unblock(ZEB_par_unblock);
  TRY(ZEB_par_post(SigVerify_AuthWork, argument));
  TRY(ZEB_par_collect(&argument, &flag, 1, &collected));
  return job.result;
}

}  // namespace

int SigVerify_start_impl(const Candidate& candidate, SigVerifyContext** context) {
  TRACE_HIGH("SigVerify_start_impl: %ssig", purpose_name(candidate.purpose));
  // Null data, not a size of zero, marks an unsigned library: an empty segment with a non-null
  // pointer takes the signed path.
  const auto accept = candidate.hash_segment.data() != nullptr ? accept_signed : accept_unsigned;
  SigVerifyContext* const fresh = sigverify.set_up ? make_stack_pool<SigVerifyContext>().release() : nullptr;
  Findings findings = kFoundNothing;
  if (fresh == nullptr || sigverify.root_count == 0 || !accept(candidate, *fresh, findings)) {
    Sigverify_printstate(findings);
    // `fresh` may be null here, which SigVerify_stop accepts. The caller's `context` is written
    // only on acceptance.
    SigVerify_stop(fresh);
    return kRefused;
  }
  global_state |= kSeenAcceptance;
  *context = fresh;
  return kAccepted;
}

int SigVerify_start_Ex(const Candidate& candidate, SigVerifyContext** context) {
  TRACE_MEDIUM("SigVerify_start_Ex");
  SigVerifyAuthJob job{candidate, context};
  const int result = run_on_a_worker(job);
  TRACE_MEDIUM("WorkThread_DoWork, err = %d", result);
  return result;
}

}  // namespace kandrel
