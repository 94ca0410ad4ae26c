// A shell with a folder of its own, into which a test puts the files that it has packed and signed.
#pragma once

#include "tests/support/system_test.h"
#include "tests/support/temporary_folder.h"
#include "tools/pack/chain.h"
#include "tools/pack/files.h"
#include "tools/pack/library.h"

namespace kandrel::test {

inline constexpr char kWitnessFile[] = "libwitness_skel.so";

// What an open of the witness answers when its signature is refused, and when its version is revoked.
inline constexpr char kNotAuthentic[] = "signature verify start failed for libwitness_skel.so";
inline constexpr char kRevoked[] = "library version verification failed for libwitness_skel.so";

class SigningTest : public SystemTest {
 protected:
  SigningTest() { settings.file_root = settings.read_only_root = folder_.path(); }

  static pack::Image witness(const pack::LibraryOptions& options = {.architecture = 0x20}) {
    return pack::pack_library(pack::read_file(LINKED_WITNESS), options);
  }

  static pack::Bytes::iterator find_in(pack::Bytes& file, std::string_view bytes) {
    const auto found = std::search(file.begin(), file.end(), bytes.begin(), bytes.end());
    if (found == file.end()) throw std::logic_error("the marker is not in the file");
    return found;
  }

  void put(const std::string& name, const pack::Bytes& file) const {
    pack::write_file(folder_.path() / name, file);
  }

  void put_oem_config(const std::string& json) const {
    pack::Bytes linked = pack::read_file(LINKED_OEM_CONFIG);
    std::copy_n(json.c_str(), json.size() + 1, find_in(linked, "@SECTION@"));
    put("oemconfig.so", pack::sign(pack::pack_library(linked, {.architecture = 0x20}), signer));
  }

  // The loader's text when it refuses the file as the module "witness", and otherwise "opened".
  std::string verdict_on(const pack::Bytes& file) {
    put(kWitnessFile, file);
    const apps::ControlAnswer answer = shell().open_handle("witness");
    if (!answer.outcome().ok()) return answer.text;
    EXPECT_TRUE(shell().close_handle(answer.handle).outcome().ok());
    return "opened";
  }

  const pack::Signer signer = pack::load_signer(BUILD_KEYS);

 private:
  TemporaryFolder folder_;
};

}  // namespace kandrel::test
