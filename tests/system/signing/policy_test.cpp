// Which intact libraries a device runs: its roots, the OEM configuration, and test signing.

#include <functional>

#include "tests/support/reverse_calls.h"
#include "tests/system/signing/fixture.h"

namespace kandrel::test {
namespace {

// The device also trusts a root whose key the test holds.
class OwnRoot : public SigningTest {
 protected:
  struct Recipe {
    pack::ChainKeys keys;
    pack::ChainRequest request;
  };

  OwnRoot() {
    settings.process.debuggable = true;
    settings.properties["/security"]["root_0"] = pack::digest(pack::kSha256, root_.to_der());
  }

  pack::Signer signer_with(const std::function<void(Recipe&)>& change) const {
    Recipe recipe = plain_;
    change(recipe);
    const auto& [keys, request] = recipe;
    const auto ca = pack::Certificate::issue(request.ca, keys.ca, &root_, keys.root);
    const auto attestation = pack::Certificate::issue(request.attestation, keys.attestation, &ca, keys.ca);
    return pack::Chain{root_, ca, attestation}.signer(keys.attestation);
  }

  std::string verdict_with(const std::function<void(Recipe&)>& change) {
    return verdict_on(pack::sign(witness(), signer_with(change)));
  }

  std::string verdict_on_groups_12_to_15(uint32_t configured_chip) {
    settings.device.chip_id = 77;
    put_oem_config(R"({"lib_vers_pairs":[],"chip_id":)" + std::to_string(configured_chip) +
                   R"(,"tcg_codesig":[13]})");
    return verdict_with([](Recipe& r) { r.request.limit_to({12, 15}); });
  }

  // The root certifies the attestation key itself.
  pack::Signer signer_without_ca() const {
    const auto& [keys, request] = plain_;
    pack::Bytes chain =
        pack::Certificate::issue(request.attestation, keys.attestation, &root_, keys.root).to_der();
    pack::append(chain, root_.to_der());
    return {keys.attestation, chain};
  }

 private:
  Recipe plain_;
  pack::Certificate root_ =
      pack::Certificate::issue(plain_.request.root, plain_.keys.root, nullptr, plain_.keys.root);
};

TEST_F(OwnRoot, AChainMustLeadToAConfiguredRoot) {
  const pack::ChainKeys strangers;
  EXPECT_EQ(verdict_with([&](Recipe& r) { r.keys.root = strangers.root; }), kNotAuthentic);
  EXPECT_TRUE(wait_for_log("module: Module is signed -----> Yes"));
  EXPECT_TRUE(wait_for_log("module: Signature is valid ---> No"));
  EXPECT_FALSE(logged(":error: signature does not match image root"));

  EXPECT_EQ(verdict_on(pack::sign(witness(), pack::make_chain(strangers).signer(strangers.attestation))),
            kNotAuthentic);
  EXPECT_TRUE(wait_for_log(":error: signature does not match image root"));
}

TEST_F(OwnRoot, CountsOnlyInADebuggableProcess) {
  settings.process.debuggable = false;
  EXPECT_EQ(verdict_with([](Recipe&) {}), kNotAuthentic);
}

TEST_F(OwnRoot, TheSignersKeysAndIdentityMustFitTheDevice) {
  for (const char* field : {"0000000000000001 SW_ID", "0000000000000007 HW_ID", "0000000000000001 DEBUG"}) {
    EXPECT_EQ(verdict_with([&](Recipe& r) { r.request.attestation.units.push_back(field); }), kNotAuthentic)
        << field;
  }
  EXPECT_EQ(verdict_with([](Recipe& r) { r.keys.ca = pack::Key::generate(1024); }), kNotAuthentic);

  pack::Signer unusual = signer_with([](Recipe& r) {
    r.keys.ca = r.keys.attestation = pack::Key::generate(2048, 3);
    r.request.attestation.units.push_back("0000000500000000 SW_ID");
  });
  unusual.sw_id = 0x500000000;
  EXPECT_EQ(verdict_on(pack::sign(witness(), unusual)), "opened");
  unusual.certificates.resize(unusual.certificates.size() + 4);
  EXPECT_EQ(verdict_on(pack::sign(witness(), unusual)), kNotAuthentic) << "zeros after the root";
}

TEST_F(OwnRoot, AChainOfTwoCertificatesIsRefused) {
  EXPECT_EQ(verdict_on(pack::sign(witness(), signer_without_ca())), kNotAuthentic);
  EXPECT_FALSE(logged(":error: signature does not match image root"));
}

TEST_F(SigningTest, AnImageSignatureWithADigestInfoIsRefused) {
  const auto verdict_with_prefix = [&](pack::Bytes payload) {
    pack::Bytes file = pack::sign(witness(), signer);
    const std::vector<Elf32_Phdr> headers = pack::program_headers(file);
    const pack::ByteView signed_part = pack::slice(file, headers[1].p_offset, 40 + 32 * headers.size());
    pack::append(payload, pack::bound_digest(signer, signed_part));
    std::ranges::copy(signer.key.sign_padded(payload), &file[headers[1].p_offset + signed_part.size()]);
    return verdict_on(file);
  };
  EXPECT_EQ(verdict_with_prefix({}), "opened");
  EXPECT_EQ(verdict_with_prefix({0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
                                 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}),
            kNotAuthentic);
}

TEST_F(OwnRoot, TheOemAddsGroupsBeforeTheFirstOpen) { EXPECT_EQ(verdict_on_groups_12_to_15(77), "opened"); }

TEST_F(OwnRoot, TheOemsGroupsForAnotherChipDoNotCount) {
  EXPECT_EQ(verdict_on_groups_12_to_15(78), kNotAuthentic);
}

// The chain that docs/trust.md makes: its CA may sign for groups 1 to 100, its attestation key only for 12
// to 15.
class NestedRanges : public SigningTest {
 protected:
  NestedRanges() {
    settings.process.debuggable = true;
    const pack::Certificate root = pack::Certificate::from_pem(pack::read_file(keys / "root.pem"));
    settings.properties["/security"]["root_0"] = pack::digest(pack::kSha256, root.to_der());
  }

  const std::filesystem::path keys = NESTED_RANGES_KEYS;
};

TEST_F(NestedRanges, TheAttestationKeysOwnRangeDecides) {
  put(kWitnessFile, pack::sign(witness(), pack::load_signer(keys)));
  const struct {
    uint32_t group;
    std::string verdict;
  } cases[] = {{13, "opened"}, {50, kNotAuthentic}};
  for (const auto& c : cases) {
    settings.properties["/security"]["tcg_codesig"] = c.group;
    apps::Shell fresh(settings);
    const apps::ControlAnswer answer = fresh.open_handle("witness");
    EXPECT_EQ(answer.outcome().ok() ? "opened" : answer.text, c.verdict) << c.group;
    EXPECT_TRUE(fresh.stop().clean());
  }
}

TEST_F(SigningTest, TheOemRevokesLibrariesByVersionOrByHash) {
  const pack::Bytes listed = pack::sign(witness(), signer);
  std::string digits;
  for (const uint8_t byte : pack::digest(pack::kSha256, pack::hash_table(listed))) {
    digits += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
  }
  put_oem_config(R"({"lib_vers_pairs": ["libA.so: 1.0.2"], "lib_hash": [")" + digits + R"("]})");

  const auto verdict_on_version = [&](const std::string& version) {
    return verdict_on(pack::sign(witness({.architecture = 0x20, .version = "libA.so:" + version}), signer));
  };
  for (const char* version : {"1.0.1", "1.0.2"}) EXPECT_EQ(verdict_on_version(version), kRevoked) << version;
  for (const char* version : {"1.0.10", "1.1"}) EXPECT_EQ(verdict_on_version(version), "opened") << version;
  EXPECT_EQ(verdict_on(listed), kRevoked);
  EXPECT_EQ(verdict_on(pack::sign(witness({.architecture = 0x1f}), signer)), "opened");
  EXPECT_TRUE(wait_for_log("WARNING: version check mismatch"));
  EXPECT_NE(verdict_on(pack::sign(witness({.architecture = 0x21}), signer)), "opened");
}

TEST_F(SigningTest, StaticHashesVouchForAnUnsignedLibrary) {
  pack::Bytes file = pack::lay_out(witness(), 0);
  settings.properties["/statichashes/libwitness_skel.so"] = {
      {"num_segments", static_cast<uint32_t>(pack::program_headers(file).size())},
      {"hash", pack::hash_table(file)}};
  EXPECT_EQ(verdict_on(file), "opened");
  *find_in(file, "\x44\x33\x22\x11") ^= 1;
  EXPECT_EQ(verdict_on(file), "Streaming Hash Finalize error");
}

// What `kandrel-pack --static-hashes` prints goes in as a u32 and a byte sequence; a text of either counts
// for nothing.
TEST_F(SigningTest, StaticHashesAreAU32AndAByteSequence) {
  const pack::Bytes file = pack::lay_out(witness(), 0);
  const auto count = static_cast<uint32_t>(pack::program_headers(file).size());
  const pack::Bytes table = pack::hash_table(file);
  put(kWitnessFile, file);
  const struct {
    Property segments, hash;
    const char* verdict;
  } cases[] = {
      {count, table, "opened"},
      {count, pack::to_hex(table), kNotAuthentic},
      {std::to_string(count), table, kNotAuthentic},
  };
  for (const auto& c : cases) {
    settings.properties["/statichashes/libwitness_skel.so"] = {{"num_segments", c.segments},
                                                               {"hash", c.hash}};
    apps::Shell fresh(settings);
    const apps::ControlAnswer answer = fresh.open_handle("witness");
    EXPECT_EQ(answer.outcome().ok() ? "opened" : answer.text, c.verdict) << c.hash.index();
    EXPECT_TRUE(fresh.stop().clean());
  }
}

class TestSigning : public SigningTest {
 protected:
  TestSigning() { settings.device.serial_number = 0x1a2b; }

  std::string verdict_on_unsigned() { return verdict_on(pack::lay_out(witness(), 0)); }

  // The test-signature files that the application was asked for, each once.
  static std::vector<std::string> files_asked_for(const ReverseCalls& calls) {
    std::vector<std::string> names;
    for (const ReverseCalls::Call& call : calls.to("apps_std")) {
      for (const std::string& input : call.inputs) {
        if (input.starts_with("testsig")) names.emplace_back(input.c_str());
      }
    }
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }

  const pack::Bytes valid = pack::make_test_signature(0x1a2b, signer);
};

TEST_F(TestSigning, TheDevicesOwnFileSwitchesVerificationOff) {
  put("testsig-0x1a2b.so", valid);
  const ReverseCalls calls(shell());
  EXPECT_EQ(verdict_on_unsigned(), "opened");
  EXPECT_THAT(files_asked_for(calls), testing::ElementsAre("testsig-0x1a2b.so"));
}

// The application's folders come first, and then the device's own files.
TEST_F(TestSigning, TheFileMayLieInEitherRoot) {
  for (const bool among_the_devices_own : {false, true}) {
    const TemporaryFolder files, device_files;
    settings.file_root = files.path();
    settings.read_only_root = device_files.path();
    pack::write_file((among_the_devices_own ? device_files : files).path() / "testsig-0x1a2b.so", valid);
    pack::write_file(files.path() / kWitnessFile, pack::lay_out(witness(), 0));
    apps::Shell fresh(settings);
    EXPECT_EQ(fresh.open_handle("witness").outcome(), 0) << among_the_devices_own;
    EXPECT_TRUE(fresh.stop().clean());
  }
}

TEST_F(TestSigning, TheGeneralNameIsTriedNextAndNeitherAgain) {
  put("testsig-0x1a2b.so", pack::make_test_signature(0x1a2c, signer));
  put("testsig.so", valid);
  const ReverseCalls calls(shell());
  for (int load = 0; load < 2; ++load) EXPECT_EQ(verdict_on_unsigned(), "opened");
  EXPECT_THAT(files_asked_for(calls), testing::ElementsAre("testsig-0x1a2b.so", "testsig.so"));
}

TEST_F(TestSigning, ADamagedFileSwitchesNothingOff) {
  const std::vector<Elf32_Phdr> headers = pack::program_headers(valid);
  const auto cut = [&](size_t size) { return pack::Bytes(valid.begin(), valid.begin() + size); };
  pack::Bytes changed = valid;
  changed[headers[2].p_offset] ^= 1;
  put(kWitnessFile, pack::lay_out(witness(), 0));
  for (const pack::Bytes& file :
       {changed, cut(0), cut(70), cut(headers[2].p_offset + 1), cut(headers[1].p_offset + 50)}) {
    put("testsig.so", file);
    apps::Shell fresh(settings);
    EXPECT_EQ(fresh.open_handle("witness").text, kNotAuthentic) << file.size();
    EXPECT_TRUE(fresh.stop().clean());
  }
}

}  // namespace
}  // namespace kandrel::test
