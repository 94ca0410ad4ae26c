#include "platform/rpc_version/rpc_version.h"

#include <kandrel/skeleton_table.h>

#include "platform/base/scope.h"
#include "platform/exports/platform_zox.h"
#include "platform/mod_table/mod_table.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

constexpr const char* kUri = "file:///librpcversion1_skel.so?rpcversion1_skel_handle_invoke&_modver=1.0";

Status rpcversion1_get(char* version, int versionLen) {
  std_strlcpy(version, platform_version, versionLen);
  return OBU_SUCCESS;
}

// A platform driver that cannot be opened shows only in the values.
Status rpcversion1_getSerialNum(uint32_t* snum) {
  *snum = SecHWIO_GetSerialNumber();
  return OBU_SUCCESS;
}

Status rpcversion1_getSerialAndOEMId(uint32_t* snum, uint16_t* oemid) {
  *snum = SecHWIO_GetSerialNumber();
  *oemid = static_cast<uint16_t>(SecHWIO_GetOEMID());
  return OBU_SUCCESS;
}

constexpr skel::Method kMethods[] = {
    skel::open_without_handle,
    skel::close_without_handle,
    skel::method<rpcversion1_get, skel::OutSequence<char>>,
    skel::method<rpcversion1_getSerialNum, skel::Out<uint32_t>>,
    skel::method<rpcversion1_getSerialAndOEMId, skel::Out<uint32_t>, skel::Out<uint16_t>>,
};

int32_t rpcversion1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return skel::dispatch(kMethods, h, sc, pra);
}

void rpcversion_deregister() { pl_lib_deinit(_pl_mod_table); }

Status rpcversion_register() {
  ScopeExit undo(rpcversion_deregister);
  REQUIRE(pl_lib_init(_pl_mod_table) == OBU_SUCCESS, OBU_ESTART);
  TRY(mod_table_register_static1(kUri, rpcversion1_skel_handle_invoke));
  undo.dismiss();
  return OBU_SUCCESS;
}

}  // namespace

DEFINE_PLATFORM_LIB(rpcversion, rpcversion_register, rpcversion_deregister)

const char* const platform_version =
    "platform-" KANDREL_RELEASE "." KANDREL_CHANGE ";br=" KANDREL_BRANCH ";cl=" KANDREL_CHANGE;

}  // namespace kandrel
