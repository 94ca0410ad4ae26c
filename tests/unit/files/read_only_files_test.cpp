// What the file hooks and the read-only file driver's client do without an application.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "host/drivers/driver.h"
#include "platform/platform_fs/platform_fs.h"
#include "platform/platform_fs/src/platform_fs_zox_stub.h"
#include "port/file_hooks.h"
#include "tests/support/driver_journal.h"
#include "tests/support/log_capture.h"
#include "tests/support/temporary_folder.h"

namespace kandrel::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

constexpr char kDevice[] = "PLATFORM_FS_SYS_DRIVER";
constexpr uint32_t kOpen = 0x101, kFstat = 0x107, kPrint = 0x164;

class ReadOnlyFiles : public testing::Test {
 protected:
  ReadOnlyFiles() {
    // The root is set and the file written before the client library starts and a test opens
    // anything.
    host::settings().read_only_root = folder.path();
    std::ofstream(folder.path() / "fixed") << "0123456789";
    EXPECT_EQ(pl_lib_init(_pl_platform_fs_zox_stub), 0);
  }

  const TemporaryFolder folder;
  DriverJournal journal;
};

TEST_F(ReadOnlyFiles, ARefusedOpenCarriesTheDriversWord) {
  const LogCapture log;
  // Cleared first, so that an old value cannot pass for the one that the driver's answer sets.
  errno = 0;
  EXPECT_EQ(zox_stub_sys_open("missing", 0x8000), -1);
  EXPECT_EQ(errno, ENOENT);
  // The handle differs from run to run, so the line is matched in two pieces around it. Mode
  // 0x8000 is printed as 32768, and the driver's word 2 is ENOENT.
  EXPECT_THAT(log.messages(),
              Contains(HasSubstr("Error ffffffff: FS sys open failed for missing with fd -1, handle ")));
  EXPECT_THAT(log.messages(), Contains(HasSubstr(", mode 32768 (zox err 2)")));

  EXPECT_EQ(zox_stub_sys_open(nullptr, 0), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_THAT(journal.calls(kDevice, kOpen), SizeIs(1)) << "a null path is not sent";
}

TEST_F(ReadOnlyFiles, FstatAndPrintReachTheDriver) {
  const int fd = zox_stub_sys_open("fixed", 0);
  // The client marks descriptors of this driver with the bit 0x400 and takes it off before
  // sending, so 0x405 would reach the driver as 5.
  ASSERT_GE(fd, 0x400);
  kandrel_stat record{};
  EXPECT_EQ(zox_stub_sys_fstat(fd, &record), 0);
  EXPECT_EQ(record.size, 10U);
  EXPECT_TRUE(S_ISREG(record.mode));
  EXPECT_EQ(journal.calls(kDevice, kFstat).at(0).words.at(0), uint32_t(fd & ~0x400));

  errno = 0;
  // A null record is refused by the client itself: errno stays as it was, and the journal still
  // holds just the one earlier request.
  EXPECT_EQ(zox_stub_sys_fstat(fd, nullptr), -1);
  EXPECT_EQ(errno, 0);
  EXPECT_THAT(journal.calls(kDevice, kFstat), SizeIs(1));
  EXPECT_EQ(zox_stub_sys_close(fd), 0);
  EXPECT_EQ(zox_stub_sys_fstat(fd, &record), -1);
  EXPECT_EQ(errno, EBADF);

  EXPECT_EQ(zox_stub_sys_remoteprint(nullptr), -1);
  EXPECT_THAT(journal.calls(kDevice, kPrint), IsEmpty());
  EXPECT_EQ(zox_stub_sys_remoteprint("printed\n"), 0) << "nothing is left unwritten";
  const auto printed = journal.calls(kDevice, kPrint);
  ASSERT_THAT(printed, SizeIs(1));
  // The length sent is that of the text without its terminating zero.
  EXPECT_EQ(printed[0].words.at(1), 8U);
  EXPECT_EQ(printed[0].text(0), "printed\n");
}

TEST(FileHooks, ReadRefusesAnUnusableBufferBeforeAskingAnyone) {
  const DriverJournal journal;
  char buffer[4];
  const struct {
    void* buffer;
    int length;
    // The last row shows the order of the checks: the length is looked at before the pointer.
    int error;
  } cases[] = {{buffer, -1, OBU_ESIZE}, {nullptr, 4, OBU_ENULL}, {nullptr, -1, OBU_ESIZE}};
  // One descriptor with the driver's bit 0x400 and one without it, so both routes are covered.
  for (const int fd : {0x405, 7}) {
    for (const auto& c : cases) {
      errno = 0;
      EXPECT_EQ(sys_read(fd, c.buffer, c.length), -1);
      EXPECT_EQ(errno, c.error) << fd << " " << c.length;
    }
  }
  EXPECT_THAT(journal.all(), IsEmpty());
}

}  // namespace
}  // namespace kandrel::test
