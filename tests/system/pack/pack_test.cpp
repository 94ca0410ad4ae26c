#include <gmock/gmock.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>

#include "tests/support/temporary_folder.h"
#include "tools/pack/chain.h"
#include "tools/pack/files.h"
#include "tools/pack/library.h"

namespace kandrel::pack {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

std::string text_of(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

ByteView contents(ByteView file, const Elf32_Phdr& segment) {
  return slice(file, segment.p_offset, segment.p_filesz);
}

std::vector<Elf32_Shdr> sections_of(ByteView file) {
  return section_headers(file, load<Elf32_Ehdr>(file, 0));
}

ByteView section(ByteView file, const std::string& name) {
  const std::vector<Elf32_Shdr> sections = sections_of(file);
  const size_t names = sections.at(load<Elf32_Ehdr>(file, 0).e_shstrndx).sh_offset;
  for (const Elf32_Shdr& candidate : sections) {
    if (text_of(slice(file, names + candidate.sh_name, name.size() + 1)) == name + '\0') {
      return slice(file, candidate.sh_offset, candidate.sh_size);
    }
  }
  throw Error("no section " + name);
}

std::set<uint32_t> relocation_types(ByteView table) {
  std::set<uint32_t> types;
  for (size_t at = 0; at < table.size(); at += 12) types.insert(load<Elf32_Rela>(table, at).r_info & 0xFF);
  return types;
}

// Runs the tool in an empty folder.
class Pack : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder.path() / "work");
    fs::current_path(folder.path() / "work");
    fs::create_directory_symlink(SAMPLES, "../in");
    fs::create_directory_symlink(BUILD_KEYS, "../keys");
  }
  void TearDown() override { fs::current_path(testing::TempDir()); }

  int run(const std::string& arguments) {
    const int status = std::system(("'" PACK_TOOL "' " + arguments + " >../output 2>../errors").c_str());
    output = text_of(read_file("../output"));
    errors = text_of(read_file("../errors"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Bytes pack(const std::string& options) {
    EXPECT_EQ(run("library ../in/sample.so -o packed.so --arch 0x68 " + options), 0) << errors;
    return read_file("packed.so");
  }

  void expect_refusal(const std::string& arguments, const std::string& reason) {
    write_file("out.so", bytes_of("earlier"));
    EXPECT_EQ(run(arguments), 1) << arguments;
    EXPECT_THAT(errors, HasSubstr(reason)) << arguments;
    EXPECT_EQ(std::ranges::count(errors, '\n'), 1) << errors;
    EXPECT_EQ(text_of(read_file("out.so")), "earlier") << arguments;
    EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), 1) << arguments;
  }

  const test::TemporaryFolder folder;
  std::string output;
  std::string errors;
};

TEST_F(Pack, MakesAChainWhoseKeysOnlyTheOwnerCanRead) {
  ASSERT_EQ(run("chain ../new/ --tcg 12 15"), 0) << errors;
  const Bytes root = Certificate::from_pem(read_file("../new/root.pem")).to_der();
  EXPECT_EQ(output, to_hex(digest(kSha256, root)) + '\n');
  for (const std::string name : {"root", "ca", "attestation"}) {
    EXPECT_EQ(fs::status("../new/" + name + ".key").permissions(), fs::perms{0600}) << name;
  }
  EXPECT_THAT(to_hex(load_signer("../new").certificates), HasSubstr("04080000000c0000000f"));

  const Bytes key = read_file("../new/root.key");
  expect_refusal("chain ../new", "not empty");
  EXPECT_EQ(read_file("../new/root.key"), key);
}

TEST_F(Pack, PutsAHeaderPageInFrontAndHashesEverySegment) {
  const Bytes file = pack("--keys ../keys --lib-version sample.so:1");
  EXPECT_EQ(load<Elf32_Ehdr>(file, 0).e_flags, 0x68U);
  const std::vector<Elf32_Phdr> segments = program_headers(file);
  std::vector<uint32_t> types;
  for (const Elf32_Phdr& segment : segments) types.push_back(segment.p_type);
  ASSERT_THAT(types, ElementsAre(PT_NULL, PT_NULL, PT_LOAD, PT_LOAD, PT_LOAD, PT_TLS, PT_DYNAMIC, PT_NOTE));
  EXPECT_EQ(segments[0].p_offset, 0U);
  EXPECT_GE(segments[0].p_filesz, 52U + 8 * 32);
  EXPECT_EQ(segments[1].p_flags, 0x02000000U);
  EXPECT_EQ(load<uint32_t>(contents(file, segments[5]), 0), 5U);

  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(to_hex(slice(contents(file, segments[1]), 40 + 32 * i, 32)),
              to_hex(i == 1 ? Bytes(32) : digest(kSha256, contents(file, segments[i]))))
        << i;
  }
}

TEST_F(Pack, AdaptsRelocationsThePltAndTheSymbolTableToTheLoader) {
  const Bytes file = pack("--static-hashes");
  EXPECT_THAT(relocation_types(section(file, ".rela.dyn")), ElementsAre(6, 33, 35, 44, 47));
  EXPECT_THAT(relocation_types(section(file, ".rela.plt")), ElementsAre(34));
  EXPECT_EQ(to_hex(section(file, ".plt").first(12)), "ffb308000000ffa304000000");

  const std::vector<Elf32_Shdr> sections = sections_of(file);
  const auto symbols = std::ranges::find(sections, Elf32_Word{SHT_SYMTAB}, &Elf32_Shdr::sh_type);
  ASSERT_NE(symbols, sections.end());
  EXPECT_EQ(symbols->sh_link, symbols - sections.begin() + 1);
  EXPECT_THAT(text_of(slice(file, symbols[1].sh_offset, symbols[1].sh_size)), HasSubstr("local_data"));
}

TEST_F(Pack, WritesNotesAsTheLoaderReadsThem) {
  const Bytes file = pack(
      "--keys ../keys --island 4 --island-descriptors 1,11,1 --lib-version libA.so:1.0.2 --flags "
      "RTLD_NOW,RTLD_GLOBAL");
  const std::vector<Elf32_Phdr> segments = program_headers(file);
  ASSERT_EQ(segments.size(), 10U);
  const auto name = [&](size_t index) {
    return std::string(text_of(contents(file, segments[index]).subspan(12)).c_str());
  };
  EXPECT_EQ(name(7), "uimg.dl.ver.4.0.0");
  EXPECT_EQ(to_hex(contents(file, segments[7]).subspan(36)), "010000000b00000001000000");
  EXPECT_EQ(name(8), "lib.ver.1.0.0.libA.so:1.0.2");
  EXPECT_EQ(name(9), "RTLD_FLAGS:RTLD_NOW|RTLD_GLOBAL");
  EXPECT_EQ(load<Elf32_Nhdr>(contents(file, segments[9]), 0).n_type, 1U);
}

TEST_F(Pack, PrintsTheStaticHashesOfAnUnsignedLibrary) {
  const Bytes file = pack("--static-hashes");
  std::string hashes;
  for (const Elf32_Phdr& segment : program_headers(file))
    hashes += to_hex(digest(kSha256, contents(file, segment)));
  EXPECT_EQ(output, "num_segments=6\nhash=" + hashes + '\n');
}

TEST_F(Pack, MakesATestSignatureForOneSerialNumber) {
  ASSERT_EQ(run("testsig 0x1A2B --keys ../keys"), 0) << errors;
  const Bytes file = read_file("testsig-0x1a2b.so");
  EXPECT_EQ(load<uint32_t>(contents(file, program_headers(file)[1]), 40 + 32), 0x1a2bU);
}

TEST_F(Pack, ExplainsEachCommand) {
  EXPECT_EQ(run("--help"), 0);
  EXPECT_THAT(output, testing::ContainsRegex("chain.*library.*testsig"));
  EXPECT_EQ(run("library --help"), 0);
  EXPECT_THAT(output, HasSubstr("--static-hashes"));
}

TEST_F(Pack, RefusesBadInputWithOneLineAndNoOutput) {
  const Bytes sample = read_file("../in/sample.so");
  write_file("../cut.so", ByteView(sample).first(5000));
  write_file("../packed.so", lay_out(pack_library(sample, {}), 0));
  const std::pair<std::string, const char*> cases[] = {
      {"../missing.so", "cannot read ../missing.so"},
      {"../keys/root.pem", "not an ELF file"},
      {"'" PACK_TOOL "'", "ELF32"},
      {"../cut.so", "cut short"},
      {"../packed.so", "already packed"},
      {"../in/initial_exec.so", "relocation of type 14 against per_thread"},
      {"../in/rel.so", "RELA"},
      {"../in/unaligned.so", "does not start on a page"},
      {"../in/four_segments.so --island 2 --lib-version a:1 --flags RTLD_NOW", "too many program headers"},
      {"../in/sample.so --lib-version 1.0", "NAME:1.2.3"},
      {"../in/sample.so --flags RTLD_SOON", "RTLD_SOON"},
      {"../in/sample.so --island 3 --island-descriptors 1,2", "needs 3 descriptors"},
      {"../in/sample.so --island 4 --island-descriptors 1,2,1", "11 to 20"},
      {"../in/sample.so --static-hashes", "--static-hashes"},
  };
  for (const auto& [arguments, reason] : cases) {
    expect_refusal("library " + arguments + " -o out.so --arch 1 --keys ../keys", reason);
  }
  expect_refusal("library ../in/sample.so -o nowhere/out.so --arch 1 --keys ../keys",
                 "cannot write nowhere/out.so");
  expect_refusal("library ../in/sample.so -o out.so --arch 256 --keys ../keys", "--arch");
  expect_refusal("testsig 0 -o out.so --keys ../keys", "serial number 0");
  expect_refusal("testsig 0x100000001 -o out.so --keys ../keys", "serial");
  expect_refusal("chain new --tcg 5 4", "TCG range");
}

TEST_F(Pack, RefusesKeysThatTheShellWouldRefuse) {
  const Key key = Key::generate(), short_key = Key::generate(1024);
  const ChainRequest request;
  const struct {
    const char* file;
    Bytes contents;
    const char* reason;
  } cases[] = {
      {"attestation.key", key.to_pem(), "attestation.key does not match attestation.pem"},
      {"attestation.key", bytes_of("junk"), "attestation.key: cannot read a PEM private key"},
      {"root.pem", Certificate::issue(request.root, key, nullptr, key).to_pem(),
       "was not issued by root.pem"},
      {"ca.pem", Certificate::issue(request.ca, short_key, nullptr, key).to_pem(), "2048-bit"},
  };
  for (const auto& c : cases) {
    fs::remove_all("../spoilt");
    fs::copy(BUILD_KEYS, "../spoilt");
    write_file(fs::path("../spoilt") / c.file, c.contents);
    expect_refusal("library ../in/sample.so -o out.so --arch 1 --keys ../spoilt", c.reason);
  }
}

}  // namespace
}  // namespace kandrel::pack
