/*
 * Exercises the version constants, the build signature dump and the command-line parser.
 * dumpSignature writes into string streams whose lines are then checked by key, in plain and HTML
 * form. parseCmdline is reached through parse, which builds a null-terminated argv over its own
 * copy of the arguments and declares one option. parseAndExit ends with code 42, so a death test
 * can tell parseCmdline's own exits (0 for help or signature, 1 for an error) from a return. Death
 * tests that match stdout first redirect it onto stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/OXVersion.h"

namespace po = boost::program_options;

namespace {

// Runs parseCmdline over argv as a test program would receive it.
void parse(std::vector<std::string> args, po::variables_map& vm) {
    // The pointers stay valid because args, owned by this call, outlives parseCmdline; the
    // trailing null mirrors a real argv and is not counted in argc.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    po::options_description desc("Options");
    desc.add_options()("level", po::value<int>(), "A level.");
    // The three protocol signatures are what a signature request prints, as "Protocol: SIG" in the
    // death test below.
    Orbanex::parseCmdline(static_cast<int>(args.size()), argv.data(), desc, vm, "SIG", "API",
                          "STORE");
}

void parseAndExit(std::vector<std::string> args) {
    po::variables_map vm;
    parse(std::move(args), vm);
    // No case expects 42, so any test that needs parseCmdline to exit fails if it returns instead.
    std::exit(42);  // reached only when parseCmdline returned
}

}  // namespace

TEST(OXVersion, VersionStringIsMajorMinorMicro) {
    EXPECT_EQ(Orbanex::getVersionString(), "3.13.0");
    EXPECT_EQ(Orbanex::Version::VERSION_MAJOR, 3);
    EXPECT_STREQ(Orbanex::Version::MESSAGING_VERSION, "3.13.0");
    EXPECT_STREQ(Orbanex::Version::DEFINES, "OX_DEFINES");
}

TEST(OXVersion, BuildConstantsAreOneWordEach) {
    for (const char* value : {Orbanex::Version::COMPILER, Orbanex::Version::CPPFLAGS,
                              Orbanex::Version::VERBOSE_PLATFORM, Orbanex::Version::USER}) {
        ASSERT_NE(value, nullptr);
        // A space would split one of these constants across words wherever the signature is parsed
        // by whitespace.
        EXPECT_EQ(std::string(value).find(' '), std::string::npos) << value;
    }
    EXPECT_NE(std::string(Orbanex::Version::COMPILER), "");
}

TEST(OXVersion, PlainSignatureListsEveryLineInOrder) {
    std::ostringstream os;
    Orbanex::dumpSignature("prog", "P", "PA", "PS", os, false);
    std::vector<std::string> keys;
    std::istringstream in(os.str());
    // Each key is the text before the line's first colon, so this checks the order of every line,
    // not just its presence.
    for (std::string line; std::getline(in, line);) keys.push_back(line.substr(0, line.find(':')));
    const std::vector<std::string> expected = {
        "Program",  "Label",          "Version",  "Msg Version", "Build Key",
        "Build",    "Arch",           "Host",     "User",        "Compiler",
        "CPPFLAGS", "Build Platform", "Protocol", "ProtocolAPI", "ProtocolStorage"};
    EXPECT_EQ(keys, expected);
    EXPECT_NE(os.str().find("Program: prog\n"), std::string::npos);
    EXPECT_NE(os.str().find("Version: 3.13.0\nMsg Version: 3.13.0\n"), std::string::npos);
    EXPECT_NE(os.str().find("Protocol: P\nProtocolAPI: PA\nProtocolStorage: PS\n"),
              std::string::npos);
    EXPECT_TRUE(os.good());
}

TEST(OXVersion, SignatureWithOnlyTheProtocolSignature) {
    std::ostringstream os;
    // A null API or storage signature drops its line entirely rather than printing an empty value.
    Orbanex::dumpSignature("prog", "P", nullptr, nullptr, os, false);
    EXPECT_NE(os.str().find("Protocol: P\n"), std::string::npos);
    EXPECT_EQ(os.str().find("ProtocolAPI"), std::string::npos);
    EXPECT_EQ(os.str().find("ProtocolStorage"), std::string::npos);
}

TEST(OXVersion, SignatureWithoutProtocolOrWithNullProgram) {
    std::ostringstream plain;
    Orbanex::dumpSignature("prog", nullptr, "PA", "PS", plain, false);
    EXPECT_EQ(plain.str().find("Protocol"), std::string::npos);

    std::ostringstream nullProgram;
    Orbanex::dumpSignature(nullptr, nullptr, nullptr, nullptr, nullProgram, false);
    // With a null program the dump stops right after the "Program: " prefix and the stream is left
    // bad.
    EXPECT_EQ(nullProgram.str(), "Program: ");
    EXPECT_TRUE(nullProgram.bad());
}

TEST(OXVersion, HtmlSignatureLinksLabelDebugInfoAndDeployments) {
    std::ostringstream os;
    Orbanex::dumpSignature("prog", nullptr, nullptr, nullptr, os, true);
    const std::string text = os.str();
    EXPECT_NE(text.find(std::string(">Label: ") + Orbanex::Version::LABEL + "</a>\n"),
              std::string::npos);
    EXPECT_NE(text.find(">Debug Info</a>"), std::string::npos);
    EXPECT_NE(text.find(">Deployments</a>"), std::string::npos);
    // In HTML form the label is only link text ending in "</a>", so no plain "Label: " line
    // follows a newline, while Version stays plain.
    EXPECT_EQ(text.find("\nLabel: "), std::string::npos);
    EXPECT_NE(text.find("\nVersion: 3.13.0\n"), std::string::npos);
}

TEST(OXVersion, PositionalArgumentsLandUnderArgs) {
    po::variables_map vm;
    // argv[0] is the program, so only "one" and "two" are collected under "args", in order, around
    // the interleaved --level 3.
    parse({"/usr/bin/prog", "one", "--level", "3", "two"}, vm);
    ASSERT_EQ(vm.count("args"), 1u);
    EXPECT_EQ(vm["args"].as<std::vector<std::string>>(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(vm["level"].as<int>(), 3);
}

TEST(OXVersionDeathTest, HelpPrintsBannerAndExitsZero) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        EXPECT_EXIT(parseAndExit({"prog", option}), testing::ExitedWithCode(0), "");
    }
}

// Even with --signature also given, the output holds the version banner followed by the option
// list, and the exit code is 0.
TEST(OXVersionDeathTest, HelpBannerTextGoesToStandardOutput) {
    // The child writes to stdout; redirect it to stderr so the death-test matcher can see it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            parseAndExit({"prog", "--help", "--signature"});
        },
        testing::ExitedWithCode(0), "Sondrel version: 3\\.13\\.0\n.*\n\nOptions:\n.*--level");
}

TEST(OXVersionDeathTest, SignaturePrintsProgramBaseNameAndExitsZero) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            parseAndExit({"/opt/bin/prog", "--signature"});
        },
        testing::ExitedWithCode(0), "Program: prog\nLabel: .*Protocol: SIG\n");
}

TEST(OXVersionDeathTest, UnknownOptionPrintsErrorAndExitsOne) {
    // The message must start stderr with "Error:" and name the unknown option.
    EXPECT_EXIT(parseAndExit({"prog", "--bogus"}), testing::ExitedWithCode(1), "^Error: .*bogus");
}

// A caller that declares its own "signature" option gets its description in the help text, and
// --signature still prints the signature with null protocol signatures.
TEST(OXVersionDeathTest, ACallerMayListTheSignatureInItsHelp) {
    // The child writes to stdout; redirect it to stderr so the death-test matcher can see it.
    const auto run = [](std::vector<std::string> args) {
        dup2(2, 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        po::options_description desc("Options");
        desc.add_options()("signature", "Print the build signature.");
        po::variables_map vm;
        Orbanex::parseCmdline(static_cast<int>(args.size()), argv.data(), desc, vm, nullptr,
                              nullptr, nullptr);
        // As in parseAndExit, 42 only marks a return from parseCmdline.
        std::exit(42);
    };
    EXPECT_EXIT(run({"prog", "--help"}), testing::ExitedWithCode(0),
                "Options:\n.*--signature +Print the build signature\\.");
    EXPECT_EXIT(run({"/opt/bin/prog", "--signature"}), testing::ExitedWithCode(0),
                "Program: prog\nLabel: ");
}
