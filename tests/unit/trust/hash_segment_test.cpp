/*
 * Tests how a library's ELF headers and hash segment are split into header, hash table, signature
 * and certificates, and how the serial is found. Most cases take a generated library, overwrite
 * one 32-bit word and expect the parse to refuse it. The offsets rest on the fixtures' layout: a
 * 52-byte ELF header, 32-byte program headers, and a hash segment that starts with a 40-byte
 * header.
 */
#include "platform/security/hash_segment.h"

#include "platform/security/sha.h"
#include "tests/support/log_capture.h"
#include "tests/unit/trust/test_bytes.h"

namespace kandrel::test {
namespace {

// In the generated files: three program headers, and the hash segment in the third page.
constexpr size_t kHashProgramHeader = 52 + 32;
constexpr size_t kSegment = 8192;

// The file is taken by value, so the caller's copy stays intact for the next case.
Blob with_word(Blob file, size_t offset, uint32_t word) {
  EXPECT_TRUE(write_at(file, offset, word));
  return file;
}

int parse(const Blob& file, SigVerifyContext& context) {
  // The headers and the segment go in as separate ranges: the first 4096 bytes, and all from 8192
  // on. The file must reach that far.
  return ParseELF(Bytes(file).first(4096), Bytes(file).subspan(kSegment), context);
}

std::optional<uint32_t> serial_of(const Blob& file) {
  Bytes segment;
  uint32_t serial = 0;
  // The first call finds the segment that the second one reads, so the order is fixed. A serial of
  // 0 is an answer, and a failure of either call gives nullopt.
  if (ParseELF_GetHash(file, segment) != 0 || ParseELF_GetSerial(file, segment, serial) != 0)
    return std::nullopt;
  return serial;
}

TEST(HashSegment, SplitsASignedLibrary) {
  const Blob file = fixture("good.so");
  SigVerifyContext context;
  ASSERT_EQ(parse(file, context), 0);
  EXPECT_EQ(context.header.size(), 40U);
  EXPECT_EQ(context.signature.size(), 256U);
  ASSERT_EQ(context.certificate_count, 3U);
  // The chain runs from the signer to the root, so the last certificate is the one whose hash must
  // match.
  EXPECT_EQ(copy_of(sha256(context.certificates[2])), fixture("root.hash"));
  ASSERT_EQ(context.program_headers.count(), 3U);
  // Header 1 describes the hash segment itself and is left out. Digests are 32 bytes each, so the
  // one for header 2 starts at byte 64 of the table.
  for (const uint32_t index : {0, 2}) {
    const elf::ProgramHeader segment = *context.program_headers.at(index);
    EXPECT_EQ(sha256(*slice(Bytes(file), segment.p_offset, segment.p_filesz)),
              read_at<Sha256Digest>(context.hash_table, index * 32));
  }
}

TEST(HashSegment, RefusesMalformedHeadersAndSizes) {
  // A word can span several fields, and the others keep their values: 0x00200040 at 40 makes the
  // header size 64 and leaves the entry size at 32. The 0xFFFFFFF0 rows would pass a bounds check
  // whose 32-bit sum wraps round to a small number.
  const struct {
    const char* what;
    size_t offset;
    uint32_t word;
  } cases[] = {
      {"magic", 0, 0x464C457E},
      {"class", 4, 0x010102},
      {"encoding", 4, 0x010201},
      {"version", 4, 0x020101},
      {"header size", 40, 0x00200040},
      {"program header size", 40, 0x00380034},
      {"program headers that wrap", 28, 0xFFFFFFF0},
      {"no hash segment at header 1", kHashProgramHeader + 24, 5},
      {"a hash segment before it", 52 + 24, 0x02000000},
      {"a table of 31 bytes", kSegment + 20, 31},
      {"a table that wraps", kSegment + 20, 0xFFFFFFF0},
      {"a signature that wraps", kSegment + 28, 0xFFFFFFF0},
      {"a chain beyond the segment", kSegment + 36, 8192},
      {"a certificate beyond the chain", kSegment + 36, 100},
  };
  for (const auto& c : cases) {
    SigVerifyContext context;
    EXPECT_EQ(parse(with_word(fixture("good.so"), c.offset, c.word), context), -1) << c.what;
  }
}

TEST(HashSegment, WalksAtMostThreeCertificates) {
  const Blob good = fixture("good.so");
  // A SEQUENCE tag, a two-byte length of 1 and one byte of contents, five bytes in all.
  const std::string one = "30820001 aa ";
  // A wrong tag, a cut-off length or an empty certificate ends the walk without failing the parse,
  // so what follows 30820000 is not counted, and neither is a fourth certificate.
  const std::pair<std::string, uint32_t> cases[] = {{"", 0},
                                                    {one + "31820001 aa", 1},
                                                    {one + "308200", 1},
                                                    {one + "30820000" + one, 1},
                                                    {one + one + one + one, 3}};
  for (const auto& [digits, count] : cases) {
    const Blob chain = hex(digits);
    // The header, three digests of 32 bytes and the signature are kept, and the new chain follows
    // them. Its size must then be written at offset 36, or the old size would still apply.
    const Blob file = copy_of(Bytes(good).first(kSegment + 40 + 96 + 256)) + chain;
    SigVerifyContext context;
    EXPECT_EQ(parse(with_word(file, kSegment + 36, chain.size()), context), 0) << digits;
    EXPECT_EQ(context.certificate_count, count) << digits;
  }
}

TEST(HashSegment, TakesAnUnsignedLibraryOnlyAsSuch) {
  const Blob file = fixture("unsigned.so");
  const LogCapture log;
  SigVerifyContext context;
  EXPECT_EQ(ParseELF(file, {}, context), -1);
  EXPECT_THAT(log.messages(3), testing::ElementsAre("error: dynamic module is unsigned"));

  // The header and two program headers take 116 bytes. A file that ends right there is refused,
  // and one more byte is enough.
  EXPECT_EQ(ParseUnsignedELF(Bytes(file).first(52), context), -1);
  EXPECT_EQ(ParseUnsignedELF(Bytes(file).first(52 + 64), context), -1);
  EXPECT_EQ(ParseUnsignedELF(Bytes(file).first(52 + 64 + 1), context), 0);
  EXPECT_EQ(context.program_headers.count(), 2U);
}

TEST(HashSegment, FindsTheSerialSlotOnlyInsideTheFile) {
  const Blob file = fixture("testsig.so");
  EXPECT_EQ(serial_of(file), 0x1a2bU);
  EXPECT_EQ(serial_of(fixture("good.so")), 0U);
  // The word at 20 is the table size, which also decides where the slot lies, so 0xFFFFFFFF pushes
  // it outside. A segment of 75 bytes holds the slot's first three bytes but not its last.
  const struct {
    const char* what;
    size_t offset;
    uint32_t word;
  } cases[] = {
      {"program headers outside", 28, 0x7FFFFFFF},
      {"one program header", 44, 1},
      {"a segment that wraps", kHashProgramHeader + 4, 0xFFFFFFF0},
      {"a segment shorter than its header", kHashProgramHeader + 16, 39},
      {"a segment that ends in the slot", kHashProgramHeader + 16, 40 + 32 + 3},
      {"a slot far outside", kSegment + 20, 0xFFFFFFFF},
      {"no table", kSegment + 20, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_of(with_word(file, c.offset, c.word)), std::nullopt) << c.what;
  // Each shorter length is tried, down to an empty file. Even one byte less than the whole must
  // give no serial.
  for (size_t size = 0; size < file.size(); ++size) {
    ASSERT_EQ(serial_of(copy_of(Bytes(file).first(size))), std::nullopt) << size;
  }
}

}  // namespace
}  // namespace kandrel::test
