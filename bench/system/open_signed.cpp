// Opening a signed library, against hashing its bytes.

#include <cstdio>
#include <memory>

#include "bench/row.h"
#include "host/apps/shell.h"

namespace kandrel::bench {
namespace {

double hash_the_library() {
  const std::unique_ptr<FILE, int (*)(FILE*)> peer(
      popen(KANDREL_SHA_PEER " '" KANDREL_LARGE_FOLDER "/liblarge_skel.so'", "r"), pclose);
  double nanoseconds = 0;
  if (!peer || std::fscanf(peer.get(), "%lf", &nanoseconds) != 1)
    throw std::runtime_error("the hashing peer failed");
  return nanoseconds;
}

const Row kOpenSigned("open_signed", [] {
  const auto shell = std::make_shared<apps::Shell>(LaunchSettings{.file_root = KANDREL_LARGE_FOLDER});
  const auto open = [shell] {
    std::optional<apps::Module> closed_afterwards;
    return nanoseconds_each(1, [&] { closed_afterwards = shell->open("large"); });
  };
  return Sides{open, hash_the_library};
});

}  // namespace
}  // namespace kandrel::bench
