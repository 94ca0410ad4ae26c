// What this device trusts, and what verification has seen so far.
//
// The OEM-wait mutex and the test-check mutex are never held together by one thread; the engine's mutex is
// taken inside either.
#pragma once

#include <atomic>

#include "platform/base/mutex.h"
#include "platform/security/secboot.h"
#include "platform/security/src/dyn_array.h"

namespace kandrel {

inline constexpr int kAccepted = 0;
inline constexpr int kRefused = -1;

// What a signature is presented for.
enum class Purpose : uint8_t { kCode, kTestSignature };

struct RootOfTrust {
  Sha256Digest hash{};
  bool test_signatures_only = false;

  [[nodiscard]] bool serves(Purpose purpose) const {
    return purpose == Purpose::kTestSignature || !test_signatures_only;
  }
};

struct SigVerifyState {
  static constexpr size_t kMaxRoots = 6;

  bool set_up = false;
  std::array<RootOfTrust, kMaxRoots> root_table{};  // fixed once it is set up
  size_t root_count = 0;

  Mutex engine_mutex;  // guards the engine and the two lists that it borrows
  secboot_ctx engine;
  DynArray<uint32_t> code_tcgs;
  DynArray<uint32_t> test_tcgs;

  std::atomic<bool> test_signing = false;
  std::atomic<bool> pending = false;  // test signing has not been evaluated, and the OEM may still add TCGs
  Mutex test_check_mutex;
  Mutex oem_wait_mutex;

  [[nodiscard]] std::span<const RootOfTrust> roots() const { return {root_table.data(), root_count}; }
};

extern constinit SigVerifyState sigverify;

// The bits of `global_state`, which are never cleared.
enum Seen : uint32_t {
  kSeenDebugging = 1 << 1,
  kSeenTestSigning = 1 << 2,
  kSeenTestSignatureFile = 1 << 3,
  kSeenAcceptance = 1 << 4,
  kSeenAuthentication = 1 << 6,
};

extern constinit std::atomic<uint32_t> global_state;

// What was found out about a library before it was refused.
enum Findings : uint32_t { kFoundNothing = 0, kFoundSignature = 0x20, kFoundStaticHashes = 0x80 };

void Sigverify_printstate(Findings findings);

// The label of the maker's test root, or an empty text for any other.
const char* root_label(const Sha256Digest& root);

// Adds the OEM's trusted code groups, and then evaluates test signing.
void SigVerify_InitTCG(std::span<const uint32_t> code_tcgs, std::span<const uint32_t> test_tcgs);

// Looks for this device's test-signature file, unless that has been done.
bool is_test_enabled();

}  // namespace kandrel
