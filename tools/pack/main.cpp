// The command line of kandrel-pack.

#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/pack/chain.h"
#include "tools/pack/files.h"
#include "tools/pack/library.h"

namespace kandrel::pack {
namespace {

constexpr const char* kKeysHelp = "Folder with attestation.key, attestation.pem, ca.pem and root.pem";

class ChainCommand {
 public:
  explicit ChainCommand(CLI::App& app) {
    CLI::App* command =
        app.add_subcommand("chain", "Make a root, CA and attestation chain and print the root hash");
    command->add_option("folder", folder_, "Folder for the keys and certificates; it must be new or empty")
        ->required();
    command->add_option("--tcg", tcg_, "Sign only for the trusted code groups FIRST to LAST")
        ->expected(2)
        ->option_text("FIRST LAST");
    command->footer(
        "A shell built with -DKANDREL_ROOT_OF_TRUST=<root hash> loads what this chain signs.\n"
        "Signing needs neither root.key nor ca.key: keep those somewhere safe.");
    command->callback([this] { run(); });
  }

 private:
  void run() const {
    ChainRequest request;
    if (!tcg_.empty()) {
      if (tcg_[0] > tcg_[1]) throw Error("the TCG range ends before it starts");
      request.limit_to({tcg_[0], tcg_[1]});
    }
    const ChainKeys keys;
    const Chain chain = make_chain(keys, request);
    save_chain(folder_, chain, keys);
    std::cout << to_hex(chain.root_hash()) << '\n';
  }

  std::string folder_;
  std::vector<uint32_t> tcg_;
};

class LibraryCommand {
 public:
  explicit LibraryCommand(CLI::App& app) {
    CLI::App* command =
        app.add_subcommand("library", "Pack a linked library, and sign it or print its static hashes");
    command->add_option("input", input_, "The library as the linker wrote it")->required();
    command->add_option("-o,--output", output_, "The packed library")->required();
    command
        ->add_option("--arch", architecture_, "Architecture byte; a DSP with a lower one refuses the library")
        ->required()
        ->check(CLI::Range(0, UINT8_MAX));
    command
        ->add_option("--lib-version", options_.version,
                     "Version note, by which an OEM can revoke the library")
        ->option_text("NAME:1.2.3");
    command->add_option("--flags", options_.flags, "Open flags that the library asks for, such as RTLD_NOW")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->option_text("FLAG,...");
    CLI::Option* island = command
                              ->add_option("--island", options_.island,
                                           "Island note: 2 places the whole library, 3 and 4 by segment")
                              ->option_text("VERSION");
    command
        ->add_option("--island-descriptors", options_.island_descriptors,
                     "One for each loadable segment: 1 for ordinary memory, else island memory")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->option_text("N,...")
        ->needs(island);

    CLI::App* trust = command->add_option_group("Trust", "How the shell comes to trust the library");
    trust->add_option("--keys", keys_, kKeysHelp)->option_text("FOLDER");
    trust->add_flag(
        "--static-hashes", unsigned_,
        "Leave it unsigned and print the properties of the device's node /statichashes/<file name>");
    trust->require_option(1);
    command->callback([this] { run(); });
  }

 private:
  void run() {
    options_.architecture = static_cast<uint8_t>(architecture_);
    const Image image = packed_input();
    if (!unsigned_) return write_file(output_, sign(image, load_signer(keys_)));

    const Bytes file = lay_out(image, 0);
    write_file(output_, file);
    std::cout << "num_segments=" << program_headers(file).size() << "\nhash=" << to_hex(hash_table(file))
              << '\n';
  }

  [[nodiscard]] Image packed_input() const {
    const Bytes linked = read_file(input_);
    try {
      return pack_library(linked, options_);
    } catch (const Error& error) {
      throw Error(input_ + ": " + error.what());
    }
  }

  std::string input_;
  std::string output_;
  std::string keys_;
  bool unsigned_ = false;
  int architecture_ = 0;
  LibraryOptions options_;
};

class TestSignatureCommand {
 public:
  explicit TestSignatureCommand(CLI::App& app) {
    CLI::App* command =
        app.add_subcommand("testsig", "Make the file that lets one device load any library unchecked");
    command->add_option("serial", serial_, "The device's serial number, such as 0x1a2b")->required();
    command->add_option("--keys", keys_, kKeysHelp)->required()->type_name("FOLDER");
    command->add_option("-o,--output", output_, "The file to write; testsig-0x<serial>.so by default");
    command->callback([this] { run(); });
  }

 private:
  void run() const {
    write_file(output_.empty() ? test_signature_name(serial_) : output_,
               make_test_signature(serial_, load_signer(keys_)));
  }

  uint32_t serial_ = 0;
  std::string keys_;
  std::string output_;
};

void run(int argc, char** argv) {
  CLI::App app("Packs and signs libraries for the Kandrel shell.", "kandrel-pack");
  app.require_subcommand(1);
  app.footer("Use \"kandrel-pack SUBCOMMAND --help\" for the options of each.");
  ChainCommand chain(app);
  LibraryCommand library(app);
  TestSignatureCommand test_signature(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& help) {
    app.exit(help);
  }
  if (!std::cout.flush()) throw Error("cannot write to the standard output");
}

}  // namespace
}  // namespace kandrel::pack

int main(int argc, char** argv) {
  try {
    kandrel::pack::run(argc, argv);
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << "kandrel-pack: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
