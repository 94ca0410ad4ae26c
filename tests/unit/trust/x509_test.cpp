/*
 * Builds certificates byte by byte and checks how they are parsed, chained and matched against
 * group ranges. Small encoders nest into a draft whose defaults parse without error, so a case
 * names only the fields in which it differs. Drafts are parsed alone or joined into a chain of
 * attestation, CA and root, whose links are then judged. The group checks skip the encoding and
 * fill a certificate list directly.
 */
#include "platform/security/src/x509.h"

#include "tests/support/log_capture.h"
#include "tests/unit/trust/test_bytes.h"

namespace kandrel::test {
namespace {

using testing::ElementsAre;

// Below 128 bytes the length is a single byte; from there on it is 0x82 and two bytes, high byte
// first, so 256 becomes 82 01 00. Lengths from 128 to 255 use this form as well: 200 becomes 82 00
// C8. Contents must stay under 65536 bytes.
Blob element(uint8_t tag, const Blob& contents) {
  const auto size = static_cast<uint8_t>(contents.size());
  const auto pages = static_cast<uint8_t>(contents.size() >> 8);
  return (contents.size() < 0x80 ? Blob{tag, size} : Blob{tag, 0x82, pages, size}) + contents;
}
Blob sequence(const Blob& contents) { return element(0x30, contents); }
// Length byte 0x80 means that the contents run up to two zero bytes.
Blob indefinite(const Blob& contents) { return hex("3080") + contents + hex("0000"); }
Blob attribute(const std::string& value) { return sequence(hex("0603 550403") + element(0x0C, text(value))); }
Blob name(const std::string& value) { return sequence(element(0x31, attribute(value))); }
// The identifier has a declared length of 9 with 8 bytes fixed here, so last must be exactly one
// byte. It selects the algorithm: 01 is the RSA key itself, 04 is MD5, 05 SHA-1, 0b SHA-256 and 0c
// SHA-384, each with RSA. The final 0500 is the null parameter.
Blob algorithm(const std::string& last) { return sequence(hex("0609 2a864886f70d0101" + last + "0500")); }

Blob rsa_key(const Blob& modulus, const Blob& exponent) {
  // The zero in front of the key is the bit string's count of unused bits.
  return sequence(algorithm("01") +
                  element(3, Blob{0} + sequence(element(2, modulus) + element(2, exponent))));
}

Blob extension(const std::string& identifier, const Blob& value, bool critical = false) {
  // The flag is written only when true, because DER leaves out default values.
  return sequence(element(6, hex(identifier)) + (critical ? hex("0101ff") : Blob{}) + element(4, value));
}
Blob key_usage(const std::string& bits) { return extension("551d0f", hex(bits)); }
Blob constraints(const std::string& fields) { return extension("551d13", sequence(hex(fields))); }
Blob authority_key(const Blob& fields) { return extension("551d23", sequence(fields)); }
// The value is two 32-bit words, high byte first, without a header of their own: the first and
// last group.
Blob tcg_range(const std::string& words) { return extension("2b0601040181fd590101", hex(words)); }

// A certificate by its encoded fields. The parser verifies no signature.
struct Draft {
  Blob issuer = name("CA");
  Blob subject = name("Signer");
  Blob version = hex("a003 020102");
  Blob inner_algorithm = algorithm("0b");
  Blob validity = sequence(element(0x17, text("800107000000Z")) + element(0x18, text("19800108000000Z")));
  // An encoded integer is signed, so a modulus starting with 0xC3 needs a zero in front. The
  // parser must drop it, or the 256 bytes would count as 257.
  Blob key = rsa_key(Blob{0} + Blob(256, 0xC3), hex("00010001"));
  Blob unique_ids;
  Blob extensions;
  Blob outer_algorithm = algorithm("0b");
  // The first zero counts unused bits and the second is a leading zero of the value, so the parsed
  // signature is 1234.
  Blob signature = hex("0000 1234");
  Blob (*wrap_signed_part)(const Blob&) = sequence;

  [[nodiscard]] Blob signed_part() const {
    // The order is fixed by X.509. Empty extensions are left out entirely, since an empty wrapper
    // would be a different case.
    return wrap_signed_part(version + hex("020107") + inner_algorithm + issuer + validity + subject + key +
                            unique_ids + (extensions.empty() ? Blob{} : element(0xA3, sequence(extensions))));
  }
  [[nodiscard]] Blob encode() const {
    return sequence(signed_part() + outer_algorithm + element(3, signature));
  }
};

struct Parsed {
  explicit Parsed(const Draft& draft)
      : encoding(draft.encode()), result(code(pl_pbl_secx509_parse_certificate(encoding, cert, &fields))) {}

  Blob encoding;
  secx509_cert cert;
  secx509_ou_fields fields;
  // Declared last because its initialiser parses encoding into cert and fields, which must exist
  // by then. The certificate refers to bytes of encoding, so all of them live in one object.
  int result;
};

struct DraftChain {
  Draft attestation;
  Draft ca{.issuer = name("Root"), .subject = name("CA")};
  Draft root{.issuer = name("Root"), .subject = name("Root")};
  // The parsed list refers to these bytes, so it is valid only while the DraftChain lives and
  // until parse is called again.
  Blob encoding;

  secx509_cert_list parse() {
    encoding = attestation.encode() + ca.encode() + root.encode();
    secx509_cert_list list;
    secx509_ou_fields fields;
    EXPECT_EQ(code(pl_pbl_secx509_parse_cert_buffer(encoding, list, fields)), 0);
    return list;
  }
};

TEST(X509, RecordsEveryField) {
  const Draft draft{
      .unique_ids = hex("8102 00aa 8202 04b0"),
      .extensions =
          key_usage("0302 05a0") + constraints("0101ff 020103") + tcg_range("0000000c 01020304") +
          extension("551d0e", hex("0402 beef")) +
          extension("551d25", sequence(hex("0608 2b06010505070303 0601 2a 0609 6086480186f8420401"))) +
          authority_key(hex("8001 11") + element(0xA1, hex("8201 78") + element(0xA4, name("Root"))) +
                        hex("8201 22"))};
  const Parsed parsed(draft);
  const secx509_cert& cert = parsed.cert;
  ASSERT_EQ(parsed.result, 0);
  EXPECT_EQ(copy_of(cert.encoding), draft.encode());
  EXPECT_EQ(copy_of(cert.tbs), draft.signed_part());
  // The parser keeps the name without its outer header, so the header is put back before
  // comparing.
  EXPECT_EQ(sequence(copy_of(cert.issuer.data)), name("CA"));
  EXPECT_EQ(sequence(copy_of(cert.aki_issuer.data)), name("Root"));
  EXPECT_EQ(copy_of(cert.pubkey.mod), Blob(256, 0xC3));
  // Integers lose their leading zeros: 00010001 is found as 010001. Bit strings lose the count of
  // unused bits: 04b0 is found as b0.
  const std::pair<Bytes, const char*> strings[] = {
      {cert.serial, "07"},          {cert.pubkey.exp, "010001"},  {cert.sig, "1234"},
      {cert.ski, "beef"},           {cert.aki_key_id, "11"},      {cert.aki_serial, "22"},
      {cert.issuer_uid.data, "aa"}, {cert.subject_uid.data, "b0"}};
  for (const auto& [found, expected] : strings) EXPECT_EQ(copy_of(found), hex(expected));
  // Times are seconds since 6 January 1980: 7 January gives 86400 and 8 January 172800, one in the
  // two-digit-year form and one in the four-digit form. In the key usage, bit n is 0x100 >> n, so
  // 0xa0, bits 0 and 2, becomes 0x140.
  EXPECT_THAT((std::array{cert.not_before, cert.not_after, cert.key_usage, cert.ext_key_usage,
                          cert.tcg_range.start, cert.tcg_range.end}),
              ElementsAre(86400, 172800, 0x140, 0x24, 12, 0x01020304));
  EXPECT_TRUE(cert.is_ca);
  EXPECT_EQ(cert.path_len, 3);
}

TEST(X509, AcceptsAndRefusesCertificates) {
  const Blob curve = sequence(hex("0607 2a8648ce3d0201 0608 2a8648ce3d030107"));
  // A certificate may have an empty subject only if this extension is present and critical, as the
  // last two cases show.
  const Blob alternative_name = sequence(element(0xA4, name("Other")));
  // The signature algorithm appears inside and outside the signed part and must agree, so MD5 and
  // SHA-384 set both. The long modulus has 257 bytes without a leading zero, whereas the default's
  // 257 shrink to 256. An exponent may have 4 bytes but not 5.
  const struct {
    const char* what;
    Draft draft;
    int code;
  } cases[] = {
      {"version 1", {.version = hex("a003 020100")}, 0},
      {"version 1 with extensions", {.version = hex("a003 020100"), .extensions = key_usage("030100")}, 3},
      {"version 4", {.version = hex("a003 020103")}, 3},
      {"no version", {.version = {}}, 3},
      {"MD5", {.inner_algorithm = algorithm("04"), .outer_algorithm = algorithm("04")}, 0},
      {"SHA-384", {.inner_algorithm = algorithm("0c"), .outer_algorithm = algorithm("0c")}, 9},
      {"two algorithms", {.inner_algorithm = algorithm("05")}, 3},
      {"no parameters", {.inner_algorithm = sequence(hex("0609 2a864886f70d01010b"))}, 3},
      {"an elliptic-curve key", {.key = sequence(curve + hex("0302 0004"))}, 3},
      {"a key of another type, without bits", {.key = sequence(curve)}, 9},
      {"a long modulus", {.key = rsa_key(Blob(257, 1), {3})}, 3},
      {"a long exponent", {.key = rsa_key({1}, Blob(5, 1))}, 3},
      {"an empty exponent", {.key = rsa_key({1}, {})}, 3},
      {"a long signature", {.signature = Blob{0} + Blob(257, 1)}, 3},
      {"a signed part of indefinite length", {.wrap_signed_part = indefinite}, 0},
      {"a subject of indefinite length", {.subject = indefinite(element(0x31, attribute("S")))}, 3},
      {"an issuer of indefinite length", {.issuer = indefinite({})}, 3},
      {"two attributes in one component",
       {.subject = sequence(element(0x31, attribute("a") + attribute("b")))},
       3},
      {"a malformed unique id", {.unique_ids = hex("8101 03")}, 3},
      {"an unknown extension", {.extensions = extension("551d63", {})}, 0},
      {"an unknown critical extension", {.extensions = extension("551d63", {}, true)}, 3},
      {"critical policies", {.extensions = extension("551d20", {}, true)}, 0},
      {"a critical subject key id", {.extensions = extension("551d0e", hex("0400"), true)}, 3},
      {"a critical authority key id", {.extensions = extension("551d23", hex("3000"), true)}, 3},
      {"an empty path length", {.extensions = constraints("0200")}, 3},
      {"a long path length", {.extensions = constraints("0203 000001")}, 3},
      {"a short TCG range", {.extensions = tcg_range("0000000c 00000f")}, 3},
      {"only an alternative name",
       {.subject = sequence({}), .extensions = extension("551d11", alternative_name, true)},
       0},
      {"that name, not critical",
       {.subject = sequence({}), .extensions = extension("551d11", alternative_name)},
       3},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.draft).result, c.code) << c.what;
}

TEST(X509, ReadsKeyUsageFromInsideItsBitString) {
  // In the first case the bit string holds only its count of unused bits; the ff lies behind its
  // end and must not be read. In the second, bits 0 and 8 give 0x100 + 1.
  const std::pair<const char*, uint32_t> cases[] = {
      {"0301 00 ff", 0}, {"0303 078080", 0x101}, {"0304 00808080", 0x100}};
  for (const auto& [bits, expected] : cases) {
    const Parsed parsed({.extensions = key_usage(bits)});
    EXPECT_EQ(parsed.result, 0) << bits;
    EXPECT_TRUE(parsed.cert.has_key_usage) << bits;
    EXPECT_EQ(parsed.cert.key_usage, expected) << bits;
  }
}

TEST(X509, ScansTheSubjectForIdentityFields) {
  // A number counts only as 16 hex digits before its keyword, so a single 1 is ignored. Lower-case
  // letters count as zero: 12000000000000ab yields 0x1200000000000000. When a field or hash name
  // is repeated, the last one wins.
  const struct {
    const char* subject;
    uint64_t debug, sw_id, hw_id;
    int hash;
  } cases[] = {
      {"Signer", 0, 0, 0, 0},
      {"07 0000000000000002 DEBUG FEDCBA9876543210-SW_ID 0000000000000007 HW_ID SHA256", 2,
       0xFEDCBA9876543210, 7, 2},
      {"12000000000000ab DEBUG SHA256 SHA1", 0x1200000000000000, 0, 0, 1},
      {"0000000000000001 DEBUG 0000000000000002 DEBUG", 2, 0, 0, 0},
      {"1 DEBUG", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const secx509_ou_fields found = Parsed({.subject = name(c.subject)}).fields;
    EXPECT_THAT((std::array{found.debug, found.sw_id, found.hw_id}), ElementsAre(c.debug, c.sw_id, c.hw_id))
        << c.subject;
    EXPECT_EQ(code(found.hash_alg), c.hash) << c.subject;
  }
}

TEST(X509, TakesTwoOrThreeCertificatesAndPadding) {
  const DraftChain drafts;
  const Blob leaf = drafts.attestation.encode(), ca = drafts.ca.encode(), root = drafts.root.encode();
  // Only 0xFF may follow the root, so ff00 gives 1. A chain that ends without a root gives 3,
  // which is a different refusal from a wrong number of certificates.
  const struct {
    const char* what;
    Blob chain;
    int code;
  } cases[] = {
      {"two", ca + root, 0},
      {"padded", leaf + ca + root + hex("ffff"), 0},
      {"one", root, 1},
      {"four", leaf + leaf + ca + root, 1},
      {"something after the root", ca + root + hex("ff00"), 1},
      {"no root", leaf + ca + hex("ffff"), 3},
      {"nothing", {}, 8},
  };
  for (const auto& c : cases) {
    secx509_cert_list list;
    secx509_ou_fields fields;
    EXPECT_EQ(code(pl_pbl_secx509_parse_cert_buffer(c.chain, list, fields)), c.code) << c.what;
  }
}

TEST(X509, ChecksThatEachCertificateMayIssueTheOneBefore) {
  // Serves two purposes: as the issuer's key id to match, and as an extension that is present
  // without a key usage, which the attestation certificate may not have.
  const Blob key_id = extension("551d0e", hex("0401 11"));
  const auto issued_by = [](const char* issuer) {
    // The name in this extension is that of the issuer's own issuer. For the CA, issued by the
    // root, that is Root and not CA.
    return authority_key(element(0xA1, element(0xA4, name(issuer))));
  };
  // Usage 0780 is the bit for signing and 0204 the bit for certifying. A path length counts the
  // CAs allowed below, so the root needs at least 1 here. All drafts have serial number 7, which
  // is why 820107 matches and 820108 does not. A key id is compared only if the issuer has one.
  const struct {
    const char* what;
    Blob attestation, ca, root;
    int code;
  } cases[] = {
      {"no extensions", {}, {}, {}, 0},
      {"the right usages", key_usage("03020780"), key_usage("03020204"), key_usage("03020204"), 0},
      {"extensions without a usage", key_id, {}, {}, 3},
      {"a CA that may not certify", {}, key_usage("03020780"), {}, 3},
      {"a CA that says it is none", {}, constraints("010100"), {}, 0},
      {"path lengths that suffice", {}, constraints("020100"), constraints("020101"), 0},
      {"a root that allows no CA", {}, {}, constraints("020100"), 3},
      {"matching ids", {}, authority_key(hex("800111 820107")), key_id, 0},
      {"a key id that the issuer lacks", {}, authority_key(hex("800112")), {}, 0},
      {"another key id", {}, authority_key(hex("800112")), key_id, 3},
      {"another serial number", {}, authority_key(hex("820108")), {}, 3},
      {"the issuer's issuer", {}, issued_by("Root"), {}, 0},
      {"another issuer's issuer", {}, issued_by("CA"), {}, 3},
  };
  for (const auto& c : cases) {
    DraftChain chain;
    chain.attestation.extensions = c.attestation;
    chain.ca.extensions = c.ca;
    chain.root.extensions = c.root;
    // 0x100 asks for the signing bit in the attestation certificate; one without extensions passes
    // nevertheless.
    EXPECT_EQ(code(pl_pbl_secx509_check_cert_list(chain.parse(), {0x100, 0})), c.code) << c.what;
  }
  // The issuer differs from the CA's subject in one letter only, so comparing lengths would not be
  // enough.
  DraftChain stranger{.attestation = {.issuer = name("CB")}};
  EXPECT_EQ(code(pl_pbl_secx509_check_cert_list(stranger.parse(), {})), 3);
}

using Range = std::optional<TcgRange>;

int verify_tcg(std::array<Range, 3> ranges, const std::vector<uint32_t>& device,
               const secboot_tcg_policy* policy = nullptr) {
  secx509_cert_list list{.count = 3};
  // The order is attestation, CA, root. An empty entry stands for a certificate without a range,
  // and callers that give two ranges leave the root without one.
  for (size_t i = 0; i < ranges.size(); ++i) {
    list.cert[i].has_tcg_range = ranges[i].has_value();
    list.cert[i].tcg_range = ranges[i].value_or(TcgRange{});
  }
  return code(pl_pbl_secx509_verify_tcg(list, device, policy));
}

TEST(X509, TrustsNestedTcgRangesThatHoldADeviceTcg) {
  const Range none, narrow{{12, 15}}, middle{{10, 20}}, wide{{0, 100}};
  EXPECT_EQ(verify_tcg({none, none, none}, {5}), 0);
  // Even without any ranges, a device that has no groups is refused.
  EXPECT_EQ(verify_tcg({none, none, none}, {}), 3);
  EXPECT_EQ(verify_tcg({narrow, middle, wide}, {1, 12}), 0);
  // Only the root may lack a range when the certificates below it have one.
  EXPECT_EQ(verify_tcg({narrow, middle, none}, {15}), 0);
  EXPECT_EQ(verify_tcg({narrow, middle, wide}, {11, 16}), 3);
  // 25 exceeds the CA's 20, and below 9 falls short of its 10. The device's 13 lies in both
  // ranges, so only the nesting refuses them.
  EXPECT_EQ(verify_tcg({Range{{12, 25}}, middle, wide}, {13}), 3);
  EXPECT_EQ(verify_tcg({Range{{9, 15}}, middle, wide}, {13}), 3);
  EXPECT_EQ(verify_tcg({narrow, none, none}, {13}), 3);
  EXPECT_EQ(verify_tcg({none, middle, wide}, {13}), 3);
}

TEST(X509, AppliesTheTcgPolicyAndLogsARefusal) {
  const Range range{{12, 15}};
  const std::array<uint32_t, 2> blacklist = {3, 14};
  // A policy whose limits enclose the module's range admits it without any device group. A
  // disabled policy is ignored, its blacklist included, and the device's groups decide.
  const secboot_tcg_policy covers{true, 12, 15}, overlaps{true, 13, 99}, bans{true, 0, 99, blacklist},
      disabled{false, 0, 99, blacklist};
  EXPECT_EQ(verify_tcg({range, range}, {}, &covers), 0);
  EXPECT_EQ(verify_tcg({range, range}, {}, &disabled), 3);
  EXPECT_EQ(verify_tcg({range, range}, {13}, &disabled), 0);
  // A range whose start is above its end is refused even though both numbers lie within the
  // policy.
  EXPECT_EQ(verify_tcg({Range{{15, 12}}, range}, {}, &covers), 3);

  // Created only now, so that the refusals above leave no messages in it.
  const LogCapture log;
  // 14 lies within 12 to 15, so the blacklist refuses the module although the device has 13.
  EXPECT_EQ(verify_tcg({range, range}, {13}, &bans), 3);
  // The policy starts at 13 and does not cover the module's 12, so the device's groups decide.
  // Neither 1 nor 27 fits, and both are logged, 27 as 0X1b.
  EXPECT_EQ(verify_tcg({range, range}, {1, 27}, &overlaps), 3);
  EXPECT_THAT(log.messages(3), ElementsAre("Blacklisted TCG: 0Xe",
                                           "Module does not contain trusted TCG, Module TCG range: 0Xc - 0Xf",
                                           "Device TCG: 0X1", "Device TCG: 0X1b"));
}

}  // namespace
}  // namespace kandrel::test
