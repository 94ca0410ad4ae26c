#include "platform/security/src/secboot_fuses.h"

#include "platform/security/src/secboot_checks.h"

namespace kandrel {
namespace {

// A getter answers whether it could read its fuse.
template <typename Value>
bool read_blank_fuse(Value& out) {
  out = {};
  return true;
}

bool pl_secboot_hw_get_root_of_trust(uint32_t /*code_id*/, Sha256Digest& out) { return read_blank_fuse(out); }
bool pl_secboot_hw_get_kyb_hw_id(uint32_t /*code_id*/, uint64_t& out) { return read_blank_fuse(out); }
bool pl_secboot_hw_get_use_serial_num(uint32_t /*code_id*/, bool& out) { return read_blank_fuse(out); }
bool pl_secboot_hw_get_serial_num(uint32_t& out) { return read_blank_fuse(out); }

}  // namespace

SecbootResult pl_secboot_read_hw_fuses(secboot_ctx& context, uint32_t code_id, secboot_fuse_info& out) {
  out = {};
  if (context.fuses.root_only) out.root_hash = context.fuses.root_hash;
  const bool read = (context.fuses.root_only || pl_secboot_hw_get_root_of_trust(code_id, out.root_hash)) &&
                    pl_secboot_hw_get_kyb_hw_id(code_id, out.hw_id) &&
                    pl_secboot_hw_get_use_serial_num(code_id, out.use_serial) &&
                    pl_secboot_hw_get_serial_num(out.serial);
  return read ? SecbootResult::kOk : refuse(context, SecbootResult::kHardwareFailed, {code_id});
}

}  // namespace kandrel
