// zurav_bench: the library's message codec and number text side by side with protobuf, QuickFIX
// and the C and C++ libraries, its logging beside spdlog, and its client session over loopback
// beside raw TCP and a QuickFIX session, in one process. Prints the codec table, the library's
// time per message beside each peer's and the ratio peer / library, then its goals; then the
// logging table (LogBench.h) and its goals; then the session tables (SessionBench.h) and their
// goals; --json FILE writes the same as JSON.
//
// Every implementation's benchmarks run interleaved with the others' (Google Benchmark's random
// interleaving), several repetitions each; each figure is the median of the repetitions.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "LogBench.h"
#include "Registry.h"
#include "SessionBench.h"

namespace Bench {

namespace {

// Command-line options gathered by parse(): quick selects the short repetition constants, json is
// the output path (empty means no JSON is written), and benchmarkArgs are appended after the
// program's own Google Benchmark flags.
struct Options {
    bool quick = false;
    std::string json;
    std::vector<std::string> benchmarkArgs;
};

// Repetitions and minimum time per repetition (seconds).
constexpr int FULL_REPETITIONS = 9;
constexpr double FULL_MIN_TIME = 0.1;
constexpr int QUICK_REPETITIONS = 3;
// Both minimum times reach Google Benchmark through fmt("%g"), so 0.1 becomes
// "--benchmark_min_time=0.1" and 0.005 becomes "--benchmark_min_time=0.005".
constexpr double QUICK_MIN_TIME = 0.005;

// The shapes, operations and peers given to add(), each in the order of its first
// registration: the table's order. "decode" and "roundtrip" read into a message object that is
// reused, as the peers' fastest forms do; "decode-new" and "roundtrip-new" make a new message per
// frame with decodeMessage, as the client session does, and have no peer row.
std::vector<std::string> shapes, operations, peers;

// Appends name only when it is absent, so the vector keeps first-registration order with no
// duplicates.
void remember(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Builds "shape/op/impl", e.g. "ORDER/roundtrip/zurav"; add() registers the benchmark under this
// string and ReportRuns stores under the same run name, so tableRows() finds the figures only
// through this same function.
std::string nameOf(const std::string& shape, const std::string& op, const std::string& impl) {
    return shape + "/" + op + "/" + impl;
}

// Medians of one benchmark's repetitions.
struct Figures {
    // One entry per repetition, appended by Collector::ReportRuns; ns() and allocs() take the
    // median, so the order of entries does not matter.
    std::vector<double> nsPerMsg;
    std::vector<double> allocsPerMsg;
    // Overwritten by each repetition, so it holds the last repetition's value rather than a
    // median.
    double bytes = 0;

    double ns() const { return median(nsPerMsg); }
    double allocs() const { return median(allocsPerMsg); }
};

// Keyed by the full benchmark name; filled while RunSpecifiedBenchmarks runs and read afterwards
// by tableRows().
std::map<std::string, Figures> results;

// Collects the repetitions; prints a dot per finished run so that a long run shows progress.
class Collector : public benchmark::BenchmarkReporter {
  public:
    // Captures the machine figures that printTable and writeJson print; returning true lets the
    // run go on.
    bool ReportContext(const Context& context) override {
        _cpus = context.cpu_info.num_cpus;
        _mhz = context.cpu_info.cycles_per_second / 1e6;
        _scaling = context.cpu_info.scaling == benchmark::CPUInfo::ENABLED;
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skips aggregate entries, which carry another run_type, as well as failed runs and
            // runs without iterations; only errors are printed, each on a new line after the
            // progress dots.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                if (run.error_occurred)
                    std::cerr << "\n" << run.benchmark_name() << ": " << run.error_message << "\n";
                continue;
            }
            std::cerr << '.' << std::flush;
            // Logging and session runs carry counters other than msgs, bytes and allocs, so they
            // go to their own recorders before the counters.at lookups below, which expect exactly
            // those three.
            if (isLogRun(run.run_name.function_name)) {
                recordLogRun(run.run_name.function_name, run.counters);
                continue;
            }
            if (isSessionRun(run.run_name.function_name)) {
                recordSessionRun(run.run_name.function_name, run.counters);
                continue;
            }
            // Wall time per iteration over messages per iteration gives ns per message: 2e-6 s per
            // iteration for a 100-message STREAM gives 2e-6 * 1e9 / 100 = 20 ns.
            const double msgs = run.counters.at("msgs").value;
            const double perIteration =
                run.real_accumulated_time / static_cast<double>(run.iterations);
            Figures& f = results[run.run_name.function_name];
            f.nsPerMsg.push_back(perIteration * 1e9 / msgs);
            // allocs is already per message, because setCounters divides by iterations times msgs.
            f.allocsPerMsg.push_back(run.counters.at("allocs").value);
            f.bytes = run.counters.at("bytes").value;
        }
    }
    void Finalize() override { std::cerr << "\n"; }

    int cpus() const { return _cpus; }
    double mhz() const { return _mhz; }
    bool scaling() const { return _scaling; }

  private:
    int _cpus = 0;
    double _mhz = 0;
    bool _scaling = false;
};

struct Row {
    std::string shape, op, peer;
    // Points into results; these pointers stay valid as long as no entry is added to or removed
    // from the map, and after the benchmarks have run nothing is.
    const Figures* ours;
    const Figures* theirs;  // null when no peer measured this shape and operation
    // Peer time over ours, so a value above 1 means the library is faster; peer 300 ns and ours
    // 100 ns give 3.00x. Meaningful only when theirs is set.
    double ratio() const { return theirs->ns() / ours->ns(); }
};

// Walks shapes, then operations, then peers in registration order, pairing the library's figures
// with each peer that measured the same shape and operation. A combination the library did not
// measure gives no row, and one that no peer measured (such as decode-new) gives a single row with
// peer "-".
std::vector<Row> tableRows() {
    std::vector<Row> rows;
    for (const std::string& shape : shapes) {
        for (const std::string& op : operations) {
            const auto ours = results.find(nameOf(shape, op, OURS));
            if (ours == results.end()) continue;
            bool paired = false;
            for (const std::string& peer : peers) {
                const auto theirs = results.find(nameOf(shape, op, peer));
                if (theirs == results.end()) continue;
                rows.push_back({shape, op, peer, &ours->second, &theirs->second});
                paired = true;
            }
            if (!paired) rows.push_back({shape, op, "-", &ours->second, nullptr});
        }
    }
    return rows;
}

struct Goal {
    const char* what;
    std::string shape, op, peer;  // peer: every implementation whose name starts so counts
    // The lowest ratio peer / ours that counts as met.
    double target;
};

// A goal whose benchmarks were filtered out or not built prints "not measured", because goalRatio
// finds no paired row for it.
const std::vector<Goal> GOALS = {
    {"ORDER round trip vs protobuf", "ORDER", "roundtrip", "protobuf", 3},
    {"ORDER round trip vs QuickFIX", "ORDER", "roundtrip", "quickfix", 20},
    {"MD10 decode vs protobuf", "MD10", "decode", "protobuf", 3},
    {"STREAM throughput vs protobuf", "STREAM", "decode", "protobuf", 2.5},
    {"OXFloat to text vs snprintf", "DECIMAL", "to-text", "snprintf", 5},
    {"OXFloat from text vs strtod", "DECIMAL", "from-text", "strtod", 5},
};

// The smallest ratio over the goal's peer variants (against the peer's fastest form); < 0 when
// not measured.
double goalRatio(const Goal& g, const std::vector<Row>& rows) {
    // -1 means no match; every ratio is positive, so the first match replaces it.
    double best = -1;
    for (const Row& r : rows) {
        if (r.shape != g.shape || r.op != g.op || r.theirs == nullptr) continue;
        // Prefix match: "protobuf" counts every implementation whose name starts with "protobuf",
        // and the smallest of their ratios decides the goal.
        if (r.peer.compare(0, g.peer.size(), g.peer) != 0) continue;
        if (best < 0 || r.ratio() < best) best = r.ratio();
    }
    return best;
}

// Formats one double into a 64-byte buffer; snprintf truncates anything longer.
std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string nanos(double ns) { return fmt(ns < 10 ? "%.2f" : ns < 1000 ? "%.1f" : "%.0f", ns); }

// Prints the header, one line per row with a blank line between shapes, the legend, and then each
// goal with its ratio and "met" or "MISSED".
void printTable(const std::vector<Row>& rows, const Collector& c, const Options& o) {
    std::printf("zurav benchmarks%s: %d CPUs at %.0f MHz%s; %s interleaved repetitions\n\n",
                o.quick ? " (quick)" : "", c.cpus(), c.mhz(),
                c.scaling() ? " (CPU frequency scaling on: figures vary)" : "",
                o.quick ? std::to_string(QUICK_REPETITIONS).c_str()
                        : std::to_string(FULL_REPETITIONS).c_str());
    std::printf("%-18s %-14s %9s %9s %9s %7s %7s %7s %7s\n", "operation", "peer", "ours ns",
                "peer ns", "peer/ours", "ours B", "peer B", "ours A", "peer A");
    std::string last;
    for (const Row& r : rows) {
        const std::string op = r.shape + " " + r.op;
        // Rows arrive grouped by shape because tableRows loops over shapes outermost, so a change
        // of shape is enough to start a new group.
        if (!last.empty() && r.shape != last) std::printf("\n");
        last = r.shape;
        // Unpaired rows show "-" in every peer column, and ratio() is not called for them.
        if (r.theirs == nullptr) {
            std::printf("%-18s %-14s %9s %9s %9s %7.0f %7s %7.2f %7s\n", op.c_str(), "-",
                        nanos(r.ours->ns()).c_str(), "-", "-", r.ours->bytes, "-", r.ours->allocs(),
                        "-");
            continue;
        }
        std::printf("%-18s %-14s %9s %9s %8.2fx %7.0f %7.0f %7.2f %7.2f\n", op.c_str(),
                    r.peer.c_str(), nanos(r.ours->ns()).c_str(), nanos(r.theirs->ns()).c_str(),
                    r.ratio(), r.ours->bytes, r.theirs->bytes, r.ours->allocs(),
                    r.theirs->allocs());
    }
    std::printf(
        "\nns: time per message (DECIMAL, INTEGER: per conversion); B: bytes on the wire per "
        "message, the\nlibrary's with its 12-byte frame header (DECIMAL, INTEGER: text length); "
        "A: heap allocations per\nmessage. Every figure is the median of the repetitions.\n\n");
    std::printf("Goals (ratio against the peer's fastest form):\n");
    for (const Goal& g : GOALS) {
        const double ratio = goalRatio(g, rows);
        if (ratio < 0) {
            std::printf("  %-32s >= %4.1fx   not measured\n", g.what, g.target);
        } else {
            std::printf("  %-32s >= %4.1fx   %6.2fx  %s\n", g.what, g.target, ratio,
                        ratio >= g.target ? "met" : "MISSED");
        }
    }
}

std::string jsonNumber(double v) { return fmt("%.6g", v); }

// Writes the same rows and goals as the printed table, then appends the logging and session
// sections; writeSessionJson opens its section with its own comma, and the closing brace follows
// both sections.
void writeJson(const std::string& path, const std::vector<Row>& rows, const Collector& c,
               const Options& o) {
    std::ofstream out(path);
    out << "{\n  \"quick\": " << (o.quick ? "true" : "false")
        << ",\n  \"repetitions\": " << (o.quick ? QUICK_REPETITIONS : FULL_REPETITIONS)
        << ",\n  \"cpus\": " << c.cpus() << ",\n  \"mhz\": " << jsonNumber(c.mhz())
        << ",\n  \"rows\": [";
    // Each element after the first is preceded by a comma, so the array never ends with a trailing
    // comma.
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        out << (k == 0 ? "\n" : ",\n") << "    {\"shape\": \"" << r.shape << "\", \"operation\": \""
            << r.op << "\", \"peer\": ";
        // An unpaired row gets peer null and has no peer_* or ratio keys.
        if (r.theirs == nullptr) {
            out << "null";
        } else {
            out << "\"" << r.peer << "\"";
        }
        out << ", \"ours_ns\": " << jsonNumber(r.ours->ns())
            << ", \"ours_bytes\": " << jsonNumber(r.ours->bytes)
            << ", \"ours_allocs\": " << jsonNumber(r.ours->allocs());
        if (r.theirs != nullptr) {
            out << ", \"peer_ns\": " << jsonNumber(r.theirs->ns())
                << ", \"peer_bytes\": " << jsonNumber(r.theirs->bytes)
                << ", \"peer_allocs\": " << jsonNumber(r.theirs->allocs())
                << ", \"ratio\": " << jsonNumber(r.ratio());
        }
        out << "}";
    }
    out << "\n  ],\n  \"goals\": [";
    for (size_t k = 0; k < GOALS.size(); ++k) {
        const Goal& g = GOALS[k];
        const double ratio = goalRatio(g, rows);
        out << (k == 0 ? "\n" : ",\n") << "    {\"goal\": \"" << g.what
            << "\", \"target\": " << jsonNumber(g.target)
            << ", \"ratio\": " << (ratio < 0 ? "null" : jsonNumber(ratio)) << ", \"met\": "
            << (ratio < 0           ? "null"
                : ratio >= g.target ? "true"
                                    : "false")
            << "}";
    }
    out << "\n  ]";
    writeLogJson(out);
    writeSessionJson(out);
    out << "\n}\n";
    // The stream is checked once, at the end; a failed open or any failed write leaves it in a
    // failed state, and the program then exits with status 1.
    if (!out) {
        std::cerr << "zurav_bench: cannot write " << path << "\n";
        std::exit(1);
    }
}

void usage() {
    std::cout << "usage: zurav_bench [--quick] [--json FILE] [Google Benchmark flags]\n"
                 "  --quick      few and short repetitions (a check that everything runs)\n"
                 "  --json FILE  also write the table and the goals as JSON to FILE\n"
                 "Flags such as --benchmark_filter=ORDER pass to Google Benchmark.\n";
}

// Recognises only --quick, --json FILE, --json=FILE and --help/-h. Everything else, including a
// final --json with no path after it, goes to benchmarkArgs, and main exits with status 2 if
// Google Benchmark does not recognise it.
Options parse(int argc, char** argv) {
    Options o;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--json" && k + 1 < argc) {
            o.json = argv[++k];
        } else if (a.compare(0, 7, "--json=") == 0) {
            o.json = a.substr(7);
        } else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            o.benchmarkArgs.push_back(a);
        }
    }
    return o;
}

}  // namespace

// Records the names for the table order before registering; the library itself is left out of
// peers, so peers holds only the implementations a row can be paired with.
void add(const std::string& shape, const std::string& operation, const std::string& impl,
         std::function<void(benchmark::State&)> fn) {
    remember(shapes, shape);
    remember(operations, operation);
    if (impl != OURS) remember(peers, impl);
    benchmark::RegisterBenchmark(nameOf(shape, operation, impl).c_str(), std::move(fn));
}

// Turns totals into per-message counters: 1000 iterations of a 50-message STREAM with 100000
// allocations since allocs0 give 100000 / 50000 = 2 allocations per message. msgs lets ReportRuns
// turn time per iteration into time per message.
void setCounters(benchmark::State& st, uint64_t allocs0, double bytesPerMsg, double msgsPerIter) {
    const double messages = static_cast<double>(st.iterations()) * msgsPerIter;
    st.counters["msgs"] = msgsPerIter;
    st.counters["bytes"] = bytesPerMsg;
    st.counters["allocs"] = static_cast<double>(allocations() - allocs0) / messages;
}

// Runs during registration, since each source verifies its encoders then, so the program exits
// with status 1 before any benchmark runs.
void verifyFailed(const std::string& what) {
    std::cerr << "zurav_bench: encoder output check failed: " << what << "\n";
    std::exit(1);
}

}  // namespace Bench

int main(int argc, char** argv) {
    using namespace Bench;
    const Options o = parse(argc, argv);

    // These defaults come first and the user's flags are appended after them, so Google Benchmark
    // parses the user's flags later.
    std::vector<std::string> args = {
        argv[0],
        "--benchmark_enable_random_interleaving=true",
        "--benchmark_repetitions=" + std::to_string(o.quick ? QUICK_REPETITIONS : FULL_REPETITIONS),
        "--benchmark_min_time=" + fmt("%g", o.quick ? QUICK_MIN_TIME : FULL_MIN_TIME),
    };
    args.insert(args.end(), o.benchmarkArgs.begin(), o.benchmarkArgs.end());
    std::vector<char*> cargs;
    // Initialize needs mutable char pointers; these point into the strings of args, which must not
    // change while cargs is in use.
    for (std::string& a : args) cargs.push_back(&a[0]);
    int cargc = static_cast<int>(cargs.size());
    benchmark::Initialize(&cargc, cargs.data());
    // Initialize removes the flags it recognises; anything left besides argv[0] ends the program
    // with status 2, before any encoder is checked.
    if (benchmark::ReportUnrecognizedArguments(cargc, cargs.data())) return 2;

    std::cerr << "checking every encoder's output\n";
    // Registers the library first: streamMessages() is valid only after registerZurav(), and the
    // peers' STREAM rows hold the same number of messages.
    registerZurav();
    registerNumbers();
#if ZURAV_BENCH_PROTOBUF
    registerProtobuf();
#else
    std::cerr << "protobuf: not in this build (libprotobuf-dev and protobuf-compiler were not "
                 "found); its rows are skipped\n";
#endif
#if ZURAV_BENCH_QUICKFIX
    registerQuickFix();
#else
    std::cerr << "QuickFIX: not in this build (libquickfix-dev was not found); its rows are "
                 "skipped\n";
#endif
    // Runs on the thread that also runs the benchmarks, which registerLogging requires.
    registerLogging(o.quick);
#if ZURAV_BENCH_SPDLOG
    registerSpdlog(o.quick);
#else
    std::cerr << "spdlog: not in this build (libspdlog-dev was not found); its rows are skipped\n";
#endif
    registerSessions(o.quick);
    // After the sessions, whose registration initialises the library for the login row.
    registerConfig();

    Collector collector;
    std::cerr << "running the benchmarks, interleaved\n";
    // The collector's ReportRuns is the only way figures reach results and the logging and session
    // recorders, so the tables can be printed only after this returns.
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    // Runs the cleanups that the session rows registered, after Google Benchmark has shut down.
    endSessions();

    const std::vector<Row> rows = tableRows();
    printTable(rows, collector, o);
    printLogTable();
    printSessionTable();
    if (!o.json.empty()) {
        writeJson(o.json, rows, collector, o);
        std::cout << "\nJSON written to " << o.json << "\n";
    }
    return 0;
}
