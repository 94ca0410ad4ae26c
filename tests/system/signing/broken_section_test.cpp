// What the shell still takes from an OEM section whose JSON is broken: the sections of docs/oem.md, each in a
// signed configuration of its own, judged by whether code group 13 is added and version 1.0.2 of "crashing"
// revoked.

#include "tests/system/signing/fixture.h"

namespace kandrel::test {
namespace {

// The device also trusts a chain whose certificates are limited to code group 13.
class BrokenSection : public SigningTest {
 protected:
  BrokenSection() {
    pack::ChainRequest request;
    request.limit_to({13, 13});
    const pack::Chain chain = pack::make_chain(keys_, request);
    in_group_13_ = pack::sign(witness(), chain.signer(keys_.attestation));
    settings.process.debuggable = true;
    settings.properties["/security"]["root_0"] = chain.root_hash();
  }

  // The loader's text for each library, or "opened".
  struct Verdicts {
    std::string group_13;       // signed by the chain
    std::string version_1_0_2;  // with the version note crashing:1.0.2
  };

  // Both libraries opened in a shell that has read `section`.
  Verdicts verdicts_with(const std::string& section) {
    put_oem_config(section);
    apps::Shell fresh(settings);
    const auto verdict = [&](const pack::Bytes& file) {
      put(kWitnessFile, file);
      const apps::ControlAnswer answer = fresh.open_handle("witness");
      if (!answer.outcome().ok()) return answer.text;
      EXPECT_TRUE(fresh.close_handle(answer.handle).outcome().ok());
      return std::string("opened");
    };
    Verdicts found{verdict(in_group_13_), verdict(versioned_)};
    EXPECT_TRUE(fresh.stop().clean()) << section;
    return found;
  }

 private:
  pack::ChainKeys keys_;
  pack::Bytes in_group_13_;
  const pack::Bytes versioned_ =
      pack::sign(witness({.architecture = 0x20, .version = "crashing:1.0.2"}), signer);
};

TEST_F(BrokenSection, AMemberIsFoundWhenTheWalkFromTheStartPassesItAndTheTextGoesOnAfterIt) {
  const struct {
    const char* section;
    bool adds_group;
    bool revokes;
  } cases[] = {
      {R"({"chip_id": 418, "tcg_codesig": [13], "lib_vers_pairs": ["crashing: 1.0.2"]})", true, true},
      // A value of the characters of numbers and of true, false and null passes, whatever it spells.
      {R"({"chip_id": 418, "x": tru, "tcg_codesig": [13]})", true, false},
      {R"({"x": tru, "lib_vers_pairs": ["crashing: 1.0.2"]})", false, true},
      {R"({"chip_id": 418, "x": nul, "tcg_codesig": [13]})", true, false},
      {R"({"chip_id": 418, "x": 1.2.3, "tcg_codesig": [13]})", true, false},
      // Any other fault hides its member and every member after it.
      {R"({"chip_id": 418, "x": True, "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": 418, "x": 1e+5, "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": 418, "x": @, "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": 418, "x": , "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": 418, "x" 1, "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": 418, "x": {, "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": 418, "x": [, "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": 418, x: 1, "tcg_codesig": [13]})", false, false},
      {R"({"lib_vers_pairs": ["crashing: 1.0.2"], "chip_id": 418, "tcg_codesig": [13] "version_enable": 1})",
       false, true},
      {R"({"chip_id": 418, "tcg_codesig": [13], "x": @})", true, false},
      // Brackets are counted, not matched: this array's brace ends the section, which then has no end.
      {R"({"chip_id": 418, "tcg_codesig": [13], "lib_vers_pairs": ["crashing: 1.0.2"})", true, false},
      // A member counts only when something other than white space follows it.
      {R"({"chip_id": 418, "tcg_codesig": [13])", false, false},
      {R"({"chip_id": 418, "tcg_codesig": [13],)", false, false},
      {R"({"chip_id": 418, "tcg_codesig": [13], )", false, false},
      {R"({"chip_id": 418, "tcg_codesig": [13], ")", true, false},
      {R"({"chip_id": 418, "tcg_codesig": [13], "lib)", true, false},
      // The first of two members with one key counts; a group may be written as any number that is whole.
      {R"({"chip_id": 418, "chip_id": 419, "tcg_codesig": [13]})", true, false},
      {R"({"chip_id": 419, "chip_id": 418, "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": "418", "tcg_codesig": [13]})", false, false},
      {R"({"chip_id": 418, "tcg_codesig": [13.0]})", true, false},
  };
  for (const auto& c : cases) {
    const Verdicts found = verdicts_with(c.section);
    EXPECT_EQ(found.group_13, c.adds_group ? "opened" : kNotAuthentic) << c.section;
    EXPECT_EQ(found.version_1_0_2, c.revokes ? kRevoked : "opened") << c.section;
  }
}

}  // namespace
}  // namespace kandrel::test
