// Prints what a program built on the library reports about the build it runs.
//
//   zurav-version              the version and the source revision of the build
//   zurav-version --help       the version banner and the options
//   zurav-version --signature  the build signature: the program, the build label, the version,
//                              the build key, type, architecture, host and user, the compiler,
//                              its flags and the build platform
//
// It takes no arguments: a word that is no option is a usage error (status 2) whatever else is
// given, --help and --signature included; an unknown option is an error of the command-line
// parser (status 1).
#include <boost/program_options.hpp>
#include <iostream>
#include <string>

#include "common/OXVersion.h"

namespace {

// The first word of the command line that is no option (nor an option's value), or empty. An
// unknown option, or one the parser refuses, is left to parseCmdline, which reports it.
std::string firstWord(int argc, char** argv,
                      const boost::program_options::options_description& desc) {
    namespace po = boost::program_options;
    po::options_description all(desc);
    all.add_options()("help,h", "");
    try {
        const po::parsed_options parsed =
            po::command_line_parser(argc, argv).options(all).allow_unregistered().run();
        for (const po::option& o : parsed.options) {
            if (o.position_key >= 0 && !o.value.empty()) return o.value.front();
        }
    } catch (const po::error&) {
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    boost::program_options::options_description desc("Options");
    desc.add_options()("signature",
                       "Print the build signature: the program, the build label, the version, "
                       "the build key, type, architecture, host and user, the compiler and its "
                       "flags, and the build platform.");
    // parseCmdline answers --help and --signature and ends the program before it returns the
    // words it found, so the words are looked for first: "--help foo" must not pass as --help.
    const std::string stray = firstWord(argc, argv, desc);
    if (!stray.empty()) {
        std::cerr << "zurav-version: unexpected argument '" << stray << "'\n"
                  << "usage: zurav-version [--help | --signature]" << std::endl;
        return 2;
    }
    boost::program_options::variables_map vm;
    Orbanex::parseCmdline(argc, argv, desc, vm, nullptr, nullptr, nullptr);
    std::cout << "zurav client library " << Orbanex::getVersionString() << " ("
              << Orbanex::Version::REVISION << ")" << std::endl;
    return 0;
}
