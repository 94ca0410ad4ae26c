#include "platform/security/src/policy.h"

#include <algorithm>

#include "platform/exports/platform_zox.h"
#include "platform/par/par.h"
#include "platform/security/root_of_trust.h"
#include "platform/security/signature.h"
#include "platform/security/src/device_config.h"
#include "platform/std/format.h"

namespace kandrel {

constinit SigVerifyState sigverify;
constinit std::atomic<uint32_t> global_state = 0;

namespace {

constexpr Status kInitFailed = 1;
constexpr uint32_t DEFAULT_TCG = 1;
constexpr int kDebugRoots = 4;
constexpr size_t kKeySize = 32;

constexpr std::array<uint8_t, 4> kTestRootPrefix = {0x7e, 0x57, 0x40, 0x07};
constexpr char kTestRootLabel[] = "(Torvane test root)";

using Node = port::property_handle;

bool is_test_root(const Sha256Digest& root) {
  return std::equal(kTestRootPrefix.begin(), kTestRootPrefix.end(), root.begin());
}

void SigVerify_AddRootOfTrust(Bytes hash, bool test_signatures_only) {
  if (hash.size() != kSha256Size || sigverify.root_count == SigVerifyState::kMaxRoots) return;
  RootOfTrust& root = sigverify.root_table[sigverify.root_count++];
  std::copy(hash.begin(), hash.end(), root.hash.begin());
  root.test_signatures_only = test_signatures_only;
  TRACE_MEDIUM("SigVerify_AddRootOfTrust, me->nNumRoots=%d", sigverify.root_count);
}

// A group that finds no memory is dropped, which only narrows what the device trusts.
void SigVerify_AddCodeTCG(uint32_t tcg) {
  TRACE_HIGH("SigVerify_AddCodeTCG, tcg=%d", tcg);
  const std::lock_guard guard(sigverify.engine_mutex);
  sigverify.code_tcgs.add(tcg);
}

void SigVerify_AddTestTCG(uint32_t tcg) {
  TRACE_HIGH("SigVerify_AddTestTCG, tcg=%d", tcg);
  const std::lock_guard guard(sigverify.engine_mutex);
  sigverify.test_tcgs.add(tcg);
}

void add_to_both_lists(uint32_t tcg) {
  SigVerify_AddCodeTCG(tcg);
  SigVerify_AddTestTCG(tcg);
}

// Only the low byte of a switch counts.
bool is_switched_on(const Node& node, const char* key) {
  return static_cast<uint8_t>(GetProp_uint32(node, key, 0)) != 0;
}

void add_numbered_tcgs(const Node& node, const char* kind, void (*add)(uint32_t)) {
  for (unsigned long index = 0;; ++index) {
    char key[kKeySize];
    std_snprintf(key, sizeof key, "tcg_%lu_%s", index, kind);
    const uint32_t tcg = GetProp_uint32(node, key, 0);
    if (tcg == 0) return;
    add(tcg);
  }
}

void add_configured_tcgs(const Node& node) {
  if (const uint32_t tcg = GetProp_uint32(node, "tcg_codesig", 0)) SigVerify_AddCodeTCG(tcg);
  if (const uint32_t tcg = GetProp_uint32(node, "tcg_testsig", 0)) SigVerify_AddTestTCG(tcg);
  add_numbered_tcgs(node, "codesig", SigVerify_AddCodeTCG);
  add_numbered_tcgs(node, "testsig", SigVerify_AddTestTCG);
}

void add_debug_roots(const Node& node) {
  for (int index = 0; index < kDebugRoots; ++index) {
    char key[kKeySize];
    std_snprintf(key, sizeof key, "root_%d_testsig_only", index);
    const bool test_signatures_only = is_switched_on(node, key);
    std_snprintf(key, sizeof key, "root_%d", index);
    if (const auto hash = GetProp_byteseq(node, key))
      SigVerify_AddRootOfTrust(hash->bytes(), test_signatures_only);
  }
}

void SigVerify_GetStaticConfig() {
  TRACE_MEDIUM("SigVerify_GetStaticConfig");
  const auto node = find_property_node("/security");
  const bool no_default_root = node && is_switched_on(*node, "no_default_root");
  if (node) {
    add_configured_tcgs(*node);
  } else {
    add_to_both_lists(DEFAULT_TCG);
  }
  if (!no_default_root) SigVerify_AddRootOfTrust(default_root_of_trust, false);

  if (vuro_process_trace(VURO_TRACE_MAY_DEBUG, 0, nullptr, nullptr) == VURO_OK) {
    global_state |= kSeenDebugging;
    if (node) add_debug_roots(*node);
  }
}

void SigVerify_Deinit() {
  if (!std::exchange(sigverify.set_up, false)) return;
  sigverify.root_count = 0;
  sigverify.code_tcgs.clear();
  sigverify.test_tcgs.clear();
  sigverify.test_signing = sigverify.pending = false;
  pl_secboot_deinit(&sigverify.engine);
  pl_lib_deinit(_pl_ZEB_pool);
}

Status SigVerify_Init() {
  if (pl_lib_init(_pl_ZEB_pool) != OBU_SUCCESS) return kInitFailed;
  sigverify.set_up = true;
  if (pl_secboot_init(nullptr, &sigverify.engine) != SecbootResult::kOk) {
    SigVerify_Deinit();
    return kInitFailed;
  }
  SigVerify_GetStaticConfig();
  const uint32_t oem_id = SecHWIO_GetOEMID();
  TRACE_MEDIUM("OEM ID: 0x%x", oem_id);
  add_to_both_lists(oem_id);
  sigverify.pending = true;
  return OBU_SUCCESS;
}

const char* yes_or_no(uint32_t bit) { return bit != 0 ? "Yes" : "No"; }

}  // namespace

DEFINE_PLATFORM_LIB(sigverify, SigVerify_Init, SigVerify_Deinit)

const char* root_label(const Sha256Digest& root) { return is_test_root(root) ? kTestRootLabel : ""; }

void SigVerify_InitTCG(std::span<const uint32_t> code_tcgs, std::span<const uint32_t> test_tcgs) {
  LOG_HIGH("SigVerify_InitTCG");
  for (const uint32_t tcg : code_tcgs) SigVerify_AddCodeTCG(tcg);
  for (const uint32_t tcg : test_tcgs) SigVerify_AddTestTCG(tcg);
  is_test_enabled();
  LOG_HIGH("done SigVerify_InitTCG");
}

void Sigverify_printstate(Findings findings) {
  const uint32_t seen = global_state;
  LOG_HIGH("OEM ID -----------------------> 0x%lx", static_cast<unsigned long>(SecHWIO_GetOEMID()));
  LOG_HIGH("Debug Fuse Enabled -----------> %s", yes_or_no(seen & kSeenDebugging));
  LOG_HIGH("Testsig Enabled --------------> %s", yes_or_no(seen & kSeenTestSigning));
  LOG_HIGH("Testsig file found -----------> %s", yes_or_no(seen & kSeenTestSignatureFile));
  if ((seen & kSeenTestSignatureFile) != 0) {
    LOG_HIGH("Testsig file valid -----------> %s", yes_or_no(seen & kSeenAcceptance));
  }
  LOG_HIGH("module: Module is signed -----> %s", yes_or_no(findings & kFoundSignature));
  // The state is printed only for a refusal.
  if (findings == kFoundSignature) LOG_HIGH("module: Signature is valid ---> %s", "No");
  LOG_HIGH("module: Static hash found ----> %s", yes_or_no(findings & kFoundStaticHashes));
}

extern "C" int SigVerify_HaveTestRoot(uint8_t* have) {
  *have = 0;
  for (size_t index = 0; index < sigverify.root_count && *have == 0; ++index) {
    const Sha256Digest& root = sigverify.roots()[index].hash;
    TRACE_HIGH("  image root[%d]: %02x,%02x,%02x,%02x %s", index, root[0], root[1], root[2], root[3],
               root_label(root));
    *have = is_test_root(root) ? 1 : 0;
  }
  if (*have != 0) TRACE_HIGH("test root matched");
  return 0;
}

}  // namespace kandrel
