/*
 * Runs the shell's file hooks against real folders and checks their answers, the reverse calls
 * they send and what is left on disk. A hook goes through a probe module into the shell, which
 * asks the application's apps_std service first and, for some names, the driver after it. The
 * application works below `root` and the driver below `dsp`, both in one temporary folder. Modules
 * are opened at first use, which also starts the shell, so settings and files that must be there
 * from the start are prepared before that.
 */
#include "tests/modules/files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host/link/confined_folder.h"
#include "port/apps/apps_std.h"
#include "tests/probes/file_probe.h"
#include "tests/support/reverse_calls.h"
#include "tests/support/system_test.h"
#include "tests/support/temporary_folder.h"

namespace kandrel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a hook answers, and errno after it.
using Hooked = std::pair<int32_t, int32_t>;

constexpr Hooked kRefused{-1, 13};

class Files : public SystemTest {
 protected:
  // Both roots are siblings below `top`, so "../secret" from either one names a file that a test
  // can plant and watch.
  Files() {
    settings.file_root = root;
    settings.read_only_root = dsp;
    fs::create_directory(root);
    fs::create_directory(dsp);
  }

  static void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }

  static std::string content_of(const fs::path& path) {
    return (std::ostringstream() << std::ifstream(path).rdbuf()).str();
  }

  const apps::Module& module() {
    if (!module_) module_.emplace(open_module("files"));
    return *module_;
  }

  const apps::Module& probe() {
    if (!probe_) probe_.emplace(open_probe("file_probe"));
    return *probe_;
  }

  // The probe returns the hook's answer and errno as its last two outputs. check() concerns the
  // call to the probe; a failure of the hook itself shows only in the pair.
  template <typename... Parameters>
  Hooked hook(FileProbeMethod method, const Parameters&... parameters) {
    Hooked got;
    probe().call(method, parameters..., out(got.first), out(got.second)).check();
    return got;
  }

  // What the shell reads under that name.
  std::string read(const std::string& name) {
    const auto [fd, error] = hook(kFilesOpen, name, 0);
    if (fd < 0) return "errno " + std::to_string(error);
    std::string text(32, '\0');
    // The read hook answers how many bytes it did not fill. For the 8 bytes of "two/both" it
    // answers 24, and 32 - 24 leaves 8. Contents must therefore fit in 32 bytes.
    text.resize(text.size() - hook(kFilesRead, fd, out(text)).first);
    EXPECT_EQ(hook(kFilesClose, fd).first, 0);
    return text;
  }

  // Names stand between slashes, so a test that looks for "/name/" does not match a longer name
  // that contains it.
  std::string listing() {
    char names[1024] = "/";
    EXPECT_EQ(module().call(kFilesList, ".", out(names)), 0);
    return names;
  }

  // The order of these members matters: `top` is made from `folder`, and `root` and `dsp` from
  // `top`. The folder goes only after TearDown() has stopped the shell.
  const TemporaryFolder folder;
  const fs::path top = folder.path(), root = top / "root", dsp = top / "dsp";

 private:
  std::optional<apps::Module> module_, probe_;
};

TEST_F(Files, ALargeFileIsWrittenReadListedRenamedAndRemoved) {
  ASSERT_EQ(module().call(kFilesWriteLarge), 0);
  const std::string written = content_of(root / "big.bin");
  ASSERT_EQ(written.size(), 5U << 20);
  // The file holds 32-bit numbers that count up. Number 0x130201 starts at byte 4 * 0x130201 and
  // reads 01 02 13 00 in little-endian order; the literal's own NUL supplies the fourth byte. A
  // block written at the wrong offset would show here.
  EXPECT_EQ(written.substr(4 * 0x130201, 4), std::string("\1\2\x13", 4));
  EXPECT_EQ(module().call(kFilesReadLarge), 0);
  EXPECT_THAT(listing(), HasSubstr("/big.bin/"));

  // 255 bytes is the longest file name that common Linux file systems take, so the listing must
  // carry it uncut.
  const std::string longest(255, 'n');
  EXPECT_EQ(hook(kFilesRename, "big.bin", longest).first, 0);
  EXPECT_EQ(fs::file_size(root / longest), 5U << 20);
  EXPECT_THAT(listing(), HasSubstr("/" + longest + "/"));
  EXPECT_EQ(hook(kFilesRemove, longest).first, 0);
  EXPECT_FALSE(fs::exists(root / longest) || fs::exists(root / "big.bin"));
}

TEST_F(Files, TheCLibraryKeepsItsMeaning) {
  EXPECT_EQ(module().call(kFilesUseStreams), 0);
  EXPECT_EQ(content_of(root / "notes"), "w1\nA1");
}

TEST_F(Files, EveryOtherStubReachesItsMethod) {
  settings.environment["OLMI_LIBRARY_PATH"] = "lib";
  put(root / "lib/a.so", "library");
  put(root / "empty", "");
  EXPECT_EQ(probe().call(kFilesUseStreamStubs), 0);
  EXPECT_EQ(probe().call(kFilesUseEnvironmentStubs), 0);
  EXPECT_EQ(probe().call(kFilesUseFdStubs), 0);
  EXPECT_EQ(shell().memory().records(), 0U);
}

TEST_F(Files, AnOpenSendsItsSearchPathAndMode) {
  const struct {
    const char* name;
    int flags;
    std::vector<std::string> sent;
  } cases[] = {
      {"file://a.txt?env=P&delim=:", 0x8042, {"P", ":", "a.txt", "wb+"}},
      {"file://a?env=P??environment=V&other=1&delimiter=,", 2, {"V", ",", "a", "r+"}},
      {"file://a?env", 0x401, {"", ";", "a", "a"}},
      {"file://oemconfig.so", 1, {"OLMI_LIBRARY_PATH", ";", "oemconfig.so", "r"}},
      {"a?env=P", 0x240, {"OLMI_LIBRARY_PATH", ";", "a?env=P", "r"}},
  };
  const ReverseCalls calls(shell());
  for (const auto& c : cases) {
    hook(kFilesOpen, c.name, c.flags);
    // Loading the probe may call apps_std too, so only the newest call is sure to be the hook's.
    const auto call = calls.to("apps_std").back();
    // The top byte is the method, 0x13 = 19, followed by the counts of inputs, 5, and outputs, 1.
    EXPECT_EQ(call.sc, 0x13050100U);
    EXPECT_EQ((std::vector{call.text(1), call.text(2), call.text(3), call.text(4)}), c.sent) << c.name;
  }
  for (const char* nameless : {"file://", "file://?env=P"})
    EXPECT_EQ(hook(kFilesOpen, nameless, 0), Hooked(-1, 0x80000435));

  hook(kFilesSize, "abc");
  EXPECT_EQ(calls.to("apps_std").back().sc, 0x1f020100U);
  // The first word repeats method 31; the second is the length of "abc" with its NUL.
  EXPECT_THAT(calls.to("apps_std").back().words(), ElementsAre(31, 4));
}

TEST_F(Files, ANameIsSoughtAlongThePathThenInTheRootThenInTheDriver) {
  settings.environment = {{"OLMI_LIBRARY_PATH", "missing;one;two"}, {"P", "two:one"}};
  // Each file contains its own path, so what read() returns tells which candidate was found.
  for (const char* path : {"one/both", "two/both", "two/late", "both", "plain"}) put(root / path, path);
  for (const char* path : {"both", "fixed"}) put(dsp / path, "driver's");
  EXPECT_EQ(read("both"), "one/both");
  EXPECT_EQ(read("file://both?env=P&delim=:"), "two/both");
  EXPECT_EQ(read("late"), "two/late");
  // A leading slash skips the search path: "both" finds one/both, but "/both" finds the file in
  // the root itself.
  EXPECT_EQ(read("/both"), "both");
  EXPECT_EQ(read("plain"), "plain");
  EXPECT_EQ(read("fixed"), "driver's");
  EXPECT_EQ(hook(kFilesSize, "fixed").first, 8);
  EXPECT_EQ(read("file://fixed"), "errno 2") << "the driver gets the whole URI";
  EXPECT_EQ(read("nowhere"), "errno 2");
  EXPECT_EQ(hook(kFilesOpen, "fixed", 2), kRefused);
  // read() has closed its descriptors, so 3 is free again. The new file lands in "one", the first
  // folder of the path that exists, since "missing" does not.
  EXPECT_EQ(hook(kFilesOpen, "new", 0x41).first, 3);
  EXPECT_TRUE(fs::exists(root / "one/new"));
}

TEST_F(Files, TheDriverServesItsOwnDescriptorsAndIsNotAskedAfterARefusal) {
  settings.journal = true;
  put(dsp / "fixed", "x");
  put(root / "oemconfig.so", "the application's");
  // Both modules are loaded before the driver's oemconfig.so appears and before the calls are
  // watched, so that the empty list below speaks only of the two opens.
  module();
  probe();
  put(dsp / "oemconfig.so", "0123456789");
  const ReverseCalls calls(shell());
  EXPECT_EQ(module().call(kFilesUseReadOnlyStream), 0);
  EXPECT_EQ(hook(kFilesOpen, "oemconfig.so", 1), kRefused);
  EXPECT_TRUE(calls.to("apps_std").empty());

  // These lie above 0x3ff, the last descriptor that the application's files get.
  for (const int fd : {0x403, 0x404, 0x405}) EXPECT_EQ(hook(kFilesOpen, "fixed", 0).first, fd);
  EXPECT_EQ(hook(kFilesWrite, 0x405, in("y")), kRefused);
  EXPECT_EQ(hook(kFilesClose, 0x405).first, 0);
  EXPECT_EQ(hook(kFilesClose, 0x405), Hooked(-1, 9));
  EXPECT_EQ(hook(kFilesClose, 0x402).first, 0);

  // Counts the driver's opens so far. The count must stay the same while the application refuses
  // methods 19 and 31, the open and the size. An open passes the code on as errno, while a size
  // leaves errno at 0.
  const size_t opens = driver_calls("PLATFORM_FS_SYS_DRIVER", 0x101).size();
  for (const int32_t code : {13, OBU_EEXITING}) {
    calls.answer("apps_std", 19, code);
    calls.answer("apps_std", 31, code);
    EXPECT_EQ(hook(kFilesOpen, "fixed", 0), Hooked(-1, code));
    EXPECT_EQ(hook(kFilesSize, "fixed"), Hooked(-1, 0));
  }
  EXPECT_EQ(driver_calls("PLATFORM_FS_SYS_DRIVER", 0x101).size(), opens);
}

TEST_F(Files, NoPathLeavesEitherRoot) {
  put(top / "secret", "secret");
  put(root / "in/file", "inside");
  fs::create_symlink("../secret", root / "up");
  fs::create_symlink(top, root / "absolute");
  // Its target does not exist, so an open that creates files and follows the link would make
  // `planted` outside the root.
  fs::create_symlink("../planted", root / "dangling");
  fs::create_symlink("../secret", dsp / "out");
  // An absolute link that stays inside the root, so it may be followed, even several times in one
  // path.
  fs::create_symlink(root / "in", root / "in/again");
  fs::create_symlink("loop", root / "loop");
  // A plain open of a pipe for reading blocks until a writer comes, so the shell would hang if
  // this were opened like a file.
  mkfifo((root / "pipe").c_str(), 0600);

  for (const char* path :
       {"../secret", "/../secret", "in/../../secret", "up", "absolute/secret", "out", "pipe"})
    EXPECT_EQ(read(path), "errno 13") << path;
  EXPECT_EQ(read("in/again/again/../in/./file"), "inside");
  EXPECT_EQ(read("loop"), "errno 2");
  EXPECT_EQ(hook(kFilesSize, "up").first, -1);
  EXPECT_EQ(hook(kFilesOpen, "dangling", 0x41), kRefused);
  EXPECT_EQ(hook(kFilesMkdir, "absolute/planted").first, 13);
  EXPECT_EQ(hook(kFilesRename, "in/file", "../planted").first, 13);
  EXPECT_EQ(hook(kFilesRemove, "absolute/secret").first, 13);
  // Removes the link, not its target, whose content is checked next.
  EXPECT_EQ(hook(kFilesRemove, "up").first, 0);
  EXPECT_EQ(content_of(top / "secret"), "secret");
  EXPECT_FALSE(fs::exists(top / "planted"));

  // The driver takes a name with its length.
  EXPECT_THROW(link::ConfinedFolder(dsp).status(std::string("..\0/secret", 10)), std::system_error);
}

TEST_F(Files, AFullTableRefusesAnOpenAndHarmsNoFile) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // The loop below holds 1021 files open at once, which a common soft limit of 1024 leaves little
  // room for.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  put(root / "a", "kept");
  for (int fd = 3; fd <= 0x3ff; ++fd) ASSERT_EQ(hook(kFilesOpen, "a", 0).first, fd);
  EXPECT_EQ(hook(kFilesOpen, "a", 0x241), kRefused);
  EXPECT_EQ(read("a"), "errno 2") << "the driver's word";
  // One free descriptor is enough for the next open, and the content shows that the refused open
  // did not touch the file.
  EXPECT_EQ(hook(kFilesClose, 9).first, 0);
  EXPECT_EQ(read("a"), "kept");
}

TEST_F(Files, HooksAnswerInTheirOwnConventions) {
  put(root / "a", "");
  // The largest size that fits the hook's signed 32-bit answer. One byte more, below, turns the
  // length into -1 with errno 0.
  fs::resize_file(root / "a", 0x7fffffff);
  const int fd = hook(kFilesOpen, "a", 0).first;
  char buffer[16];
  EXPECT_EQ(hook(kFilesLength, fd).first, 0x7fffffff);
  EXPECT_EQ(hook(kFilesSeek, fd, 0x7fffffff - 10).first, 1);
  // Ten bytes remain after the seek, so 6 of the 16 stay unfilled.
  EXPECT_EQ(hook(kFilesRead, fd, out(buffer)).first, 6);
  fs::resize_file(root / "a", 0x80000000);
  EXPECT_EQ(hook(kFilesLength, fd), Hooked(-1, 0));
  EXPECT_EQ(hook(kFilesSeek, fd, -1), Hooked(-1, 22));
  // Here the close hook answers the error itself, unlike the -1 it gives for a descriptor in the
  // driver's range. The mkdir hook also answers the error, but leaves errno at 0.
  EXPECT_EQ(hook(kFilesClose, 77), Hooked(9, 9));
  EXPECT_EQ(hook(kFilesMkdir, "a"), Hooked(17, 0));

  // Claims 17 bytes for a buffer of 16; the shell must not believe the count.
  shell().offer("apps_std", {{4, [](int32_t, std::span<char>, int32_t& moved, int32_t&) { moved = 17; }}});
  EXPECT_EQ(hook(kFilesRead, fd, out(buffer)), Hooked(-1, 0x8000046d)) << "more than was asked for";
}

TEST_F(Files, ANameThatFillsItsEntryIsTerminated) {
  module();
  // Fills the whole entry with no NUL anywhere, so the last byte of the name has to be overwritten
  // to end it. The count is 0 at the first call and 1 at the second, which ends the listing after
  // one entry. It is shared so that copies of the handler count together.
  const auto next = [entries = std::make_shared<int>()](uint64_t, apps_std_dirent& entry, int32_t& at_end) {
    std::memset(&entry, 'n', sizeof entry);
    at_end = (*entries)++;
  };
  shell().offer("apps_std", {{26, [](const std::string&, uint64_t&) {}}, {27, [](uint64_t) {}}, {28, next}});
  EXPECT_EQ(listing(), "/" + std::string(255, 'n') + "/");
}

TEST_F(Files, InASystemProcessTheDriverHasTheLastWordOnFolders) {
  settings.attributes = 0x20;
  EXPECT_EQ(hook(kFilesMkdir, "a").first, 0);
  // Without this attribute a folder that exists gives 17, the application's answer; here the
  // refusal is the driver's.
  EXPECT_EQ(hook(kFilesMkdir, "a"), kRefused);
}

TEST_F(Files, StandardStreamsReachTheLogAndTheConsole) {
  // One text is too long for a log line, and the other is full of percent signs, which must not be
  // taken for a format.
  const std::string long_text = std::string(300, 'x') + "end",
                    crowded = std::string(60, '%') + std::string(140, 'y');
  EXPECT_EQ(hook(kFilesWrite, 2, in(long_text)).first, 0);
  EXPECT_EQ(hook(kFilesWrite, 1, in(crowded)).first, 0);
  EXPECT_EQ(module().call(kFilesPrint), 0);
  shell().stop();
  EXPECT_THAT(shell().console(), HasSubstr(long_text + crowded + "50% done\ntrouble 2unfinished"));

  std::vector<std::string> lines;
  for (const LogLine& line : shell().log()) {
    if (line.file.starts_with("std"))
      lines.push_back(line.file + std::to_string(line.level * 10 + line.line) + line.text);
  }
  using ::testing::MatchesRegex;
  // Level and line form the two digits: 3 and 2 for stderr, 2 and 1 for stdout. The log cuts the
  // long text before its "end" and shows each percent sign of the crowded one as a space, while
  // the console keeps both whole. The last text has no line break and is logged all the same.
  EXPECT_THAT(lines, ElementsAre(MatchesRegex("stderr32.* x+"), MatchesRegex("stdout21.* {60}y{140}"),
                                 MatchesRegex("stdout21.* 50% done"), MatchesRegex("stderr32.* trouble 2"),
                                 MatchesRegex("stdout21.* unfinished")));
}

}  // namespace
}  // namespace kandrel::test
