// Prints what a program built on the library reports about the build it runs.
//
//   zurav-version              the version and the source revision of the build
//   zurav-version --help       the version banner and the options
//   zurav-version --signature  the build signature: the program, the build label, the version,
//                              the build key, type, architecture, host and user, the compiler,
//                              its flags and the build platform
//
// It takes no arguments: anything else is a usage error (status 2), an unknown option an error
// of the command-line parser (status 1).
#include <boost/program_options.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "common/OXVersion.h"

int main(int argc, char** argv) {
    boost::program_options::options_description desc("Options");
    desc.add_options()("signature",
                       "Print the build signature: the program, the build label, the version, "
                       "the build key, type, architecture, host and user, the compiler and its "
                       "flags, and the build platform.");
    boost::program_options::variables_map vm;
    Orbanex::parseCmdline(argc, argv, desc, vm, nullptr, nullptr, nullptr);

    if (vm.count("args") != 0) {
        std::cerr << "zurav-version: unexpected argument '"
                  << vm["args"].as<std::vector<std::string>>().front() << "'\n"
                  << "usage: zurav-version [--help | --signature]" << std::endl;
        return 2;
    }
    std::cout << "zurav client library " << Orbanex::getVersionString() << " ("
              << Orbanex::Version::REVISION << ")" << std::endl;
    return 0;
}
