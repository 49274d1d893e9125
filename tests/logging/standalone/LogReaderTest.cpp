// zurav-logreader on a binary log written by the library: one line a record, or with --pretty one
// field a line, each under the first field of its record, whatever the texts hold; its usage and
// its errors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../LoggingTestUtil.h"
#include "logging/Log.h"
#include "logging/LoggingInit.h"
#include "logging/MessagingInit.h"

OX_LOG_DECLARE_LOGGER("API")

namespace {

// What the program printed for the file (standard output only).
std::string readerOutput(const std::string& options, const std::string& file) {
    // The program path comes from ZURAV_LOGREADER; options go in unquoted so they can hold several
    // words, while the file is single-quoted so spaces in it stay one argument. Only standard
    // output is read, and standard error passes through to the test's own. If popen fails the
    // result is empty.
    const std::string command = std::string(ZURAV_LOGREADER) + " " + options + " '" + file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // pclose gives the raw wait status, which is 0 only when the program exited normally with code
    // 0.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

// What a run of the program gave: its exit status, standard output and standard error.
struct ReaderRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Standard error goes to stderr.txt in scratch and is read back only after pclose, once the
// program has ended. Each run truncates that file, so it never holds an earlier run's errors.
ReaderRun runReader(const std::string& arguments, const logtest::TempDir& scratch) {
    const std::string errFile = scratch.path() + "/stderr.txt";
    const std::string command =
        std::string(ZURAV_LOGREADER) + " " + arguments + " 2>'" + errFile + "'";
    ReaderRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
    const int status = ::pclose(pipe);
    // A run killed by a signal reports -1, the same as a run that popen could not start.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

// A binary log holding one entry of ours with that text; the file's path.
std::string logWith(const logtest::TempDir& dir, const std::string& text) {
    // Logging is set up the same way as in the pretty-print test below, then finalized in the
    // reverse order of initializing, before the binary file is looked up.
    Orbanex::MessagingInit::initialize();
    Orbanex::LoggingInit::initialize();
    EXPECT_TRUE(Orbanex::LogManager::instance()->configure(
        dir.path(), "ZURAV", 1024, 0, false, true, 1024, false, false, false, 128, 1000000, ""));
    OX_LOG_INFO(text);
    Orbanex::LoggingInit::finalize();
    Orbanex::MessagingInit::finalize();
    // at(0) throws std::out_of_range if the directory holds no .dat file.
    return dir.files(".dat").at(0);
}

TEST(LogReader, ControlCharactersInTextsAreEscapedSoARecordKeepsItsLine) {
    logtest::TempDir dir;
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, so
    // \x01five would read as \x01f.
    const std::string file = logWith(dir,
                                     "one\ntwo\tthree\rfour\x01"
                                     "five\\six");
    // These are the characters the reader must print: a backslash before n, t and r, \x01 as four
    // characters, and a doubled backslash for the single one.
    const std::string escaped = "description=\"one\\ntwo\\tthree\\rfour\\x01five\\\\six\"";

    const std::vector<std::string> compact = logtest::lines(readerOutput("", file));
    // Other entries share the file, so our record is the line that holds the start of our text.
    const auto record = std::find_if(compact.begin(), compact.end(), [](const std::string& l) {
        return l.find("description=\"one") != std::string::npos;
    });
    ASSERT_NE(record, compact.end()) << ::testing::PrintToString(compact);
    EXPECT_THAT(*record, ::testing::HasSubstr("<LogMessage (timestamp="));
    // Ending in escaped text plus ")>" shows that the description is the record's last field and
    // that nothing in it broke the line.
    EXPECT_THAT(*record, ::testing::EndsWith(escaped + ")>"));

    // Spread out, the text is one line, under the first field of its record.
    const std::vector<std::string> pretty = logtest::lines(readerOutput("--pretty", file));
    const auto first = std::find_if(pretty.begin(), pretty.end(), [](const std::string& l) {
        // In the pretty form the header has a space after the parenthesis, and the search for
        // description= starts from this header.
        return l.find("<LogMessage ( timestamp=") != std::string::npos;
    });
    ASSERT_NE(first, pretty.end()) << ::testing::PrintToString(pretty);
    const auto description = std::find_if(first, pretty.end(), [](const std::string& l) {
        return l.find("description=") != std::string::npos;
    });
    ASSERT_NE(description, pretty.end()) << ::testing::PrintToString(pretty);
    // The indent must equal the column of timestamp=. A header that begins "<LogMessage ( " puts
    // timestamp= at index 14, so the description line must start with 14 spaces.
    EXPECT_EQ(description->find_first_not_of(' '), first->find("timestamp=")) << *description;
    EXPECT_THAT(*description, ::testing::EndsWith(escaped + " )>"));
}

// A case with an empty outHas passes that check whatever standard output holds, because
// HasSubstr("") matches any string.
TEST(LogReader, HelpAndFilesThatCannotBeRead) {
    logtest::TempDir dir;
    const std::string file = logWith(dir, "readable");
    const std::string missing = dir.path() + "/missing.dat";
    const struct {
        const char* name;
        std::string arguments;
        int status;
        std::string outHas;     // in standard output
        std::string errHas;     // in standard error; empty: nothing there
        std::string outHasNot;  // never in standard output
    } cases[] = {
        {"help", "--help", 0, "usage: zurav-logreader [--pretty] FILE...", "", ""},
        {"unknown option", "--color", 2, "", "usage: zurav-logreader", "usage:"},
        {"a directory", "'" + dir.path() + "'", 1, "",
         "cannot open " + dir.path() + ": Is a directory", "==>"},
        {"a missing file among others", "'" + missing + "' '" + file + "'", 1,
         "==> " + file + " <==", "cannot open " + missing + ": No such file or directory",
         "==> " + missing},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to each failure message inside the loop.
        SCOPED_TRACE(c.name);
        const ReaderRun run = runReader(c.arguments, dir);
        EXPECT_EQ(run.status, c.status);
        EXPECT_THAT(run.out, ::testing::HasSubstr(c.outHas));
        if (c.errHas.empty()) {
            // An empty errHas demands that standard error be wholly empty, not merely that it
            // contain "".
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_THAT(run.err, ::testing::HasSubstr(c.errHas));
        }
        if (!c.outHasNot.empty()) {
            EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr(c.outHasNot)));
        }
    }
}

TEST(LogReader, PrettyPrintsOneFieldALineUnderTheFirstFieldOfItsRecord) {
    logtest::TempDir dir;
    Orbanex::MessagingInit::initialize();
    Orbanex::LoggingInit::initialize();
    ASSERT_TRUE(Orbanex::LogManager::instance()->configure(
        dir.path(), "ZURAV", 1024, 0, false, true, 1024, false, false, false, 128, 1000000, ""));
    OX_LOG_INFO("reader check");
    Orbanex::LoggingInit::finalize();
    Orbanex::MessagingInit::finalize();
    const std::string file = dir.files(".dat").at(0);

    // Other entries (the logger's own) share the file: the check is on the record of ours.
    const std::string last = "description=\"reader check\")>";
    const std::vector<std::string> compact = logtest::lines(readerOutput("", file));
    const auto record = std::find_if(compact.begin(), compact.end(), [&](const std::string& l) {
        return l.find(last) != std::string::npos;
    });
    ASSERT_NE(record, compact.end()) << ::testing::PrintToString(compact);
    EXPECT_THAT(*record, ::testing::HasSubstr("<LogMessage (timestamp="));
    EXPECT_THAT(*record, ::testing::EndsWith(last));

    // Spread out, the parentheses get a space inside.
    const std::string prettyLast = "description=\"reader check\" )>";
    const std::vector<std::string> pretty = logtest::lines(readerOutput("--pretty", file));
    // This line, which ends with our description, is the last line of our record.
    const auto end = std::find_if(pretty.begin(), pretty.end(), [&](const std::string& l) {
        return ::testing::Matches(::testing::EndsWith(prettyLast))(l);
    });
    ASSERT_NE(end, pretty.end()) << ::testing::PrintToString(pretty);
    // The order here is the order the fields must appear in, between the header line and the
    // description line.
    const std::vector<std::string> fields = {
        "thread=", "level=", "logger=", "filename=", "lineno=", "function="};
    // This requires more than six lines before end, so first can never point before begin().
    ASSERT_GT(end - pretty.begin(), static_cast<std::ptrdiff_t>(fields.size()));
    // The record spans eight lines: the header, six fields, then the description. For example,
    // with end at index 20, first is at 13 and the fields take indexes 14 to 19.
    const auto first = end - static_cast<std::ptrdiff_t>(fields.size()) - 1;
    EXPECT_THAT(*first, ::testing::HasSubstr("<LogMessage ( timestamp=")) << *first;
    const size_t column = first->find("timestamp=");
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& line = *(first + 1 + static_cast<std::ptrdiff_t>(i));
        EXPECT_EQ(line.find_first_not_of(' '), column) << line;
        // compare returns 0 only when the field name begins exactly at the shared column.
        EXPECT_EQ(line.compare(column, fields[i].size(), fields[i]), 0) << line;
    }
    // The description line must share the same indent as every other field.
    EXPECT_EQ(end->find_first_not_of(' '), column) << *end;
}

}  // namespace
