// zurav-logreader: prints the binary message log files that the library writes (OXClient::setlog
// makes DIR/ZURAV.<YYYY-MM-DD.HHMMSS>.dat) as text, one record per line: the record's time stamp
// in UTC, its offset in the file and the message as the library renders it.
//
//   zurav-logreader [--pretty] FILE...
//
// --pretty spreads each message over indented lines, one field a line, each under the first
// field of its record (or list element under the first element). The file is read with the
// library's own reader (Tarvik::MsgLogFile and MsgIterator: the file mapped read-only, walked
// record by record) and each record is rendered by the catalogue's text writer
// (Orbanex::AsciiWriter), the same that writes the messages attached to text log lines. Strings
// that the file holds scrambled are printed in clear, their control characters escaped (\n, \t,
// \r, \xNN; a backslash as \\), so a record keeps to its line, or in --pretty to its column.
//
// With several files each file's records follow a line "==> FILE <==", printed once the file is
// open; a file that cannot be opened gets only its error on standard error.
// A file that ends in the middle of a record (a process that died while writing) is read up to
// its last whole record, and the rest is reported. A record that cannot be decoded is reported
// and skipped. Exit status: 0, or 1 when a file could not be opened or had a record that could
// not be read.
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/OXProtocol.h"
#include "catalogue/OXProtocolWriter.h"
#include "client/OXInit.h"
#include "common/FastOStream.h"
#include "framework/MsgControl.h"
#include "framework/MsgDescriptor.h"
#include "framework/MsgLogFile.h"

namespace {

const char* const USAGE =
    "usage: zurav-logreader [--pretty] FILE...\n"
    "Prints the binary message log files that the library writes (DIR/ZURAV.*.dat) as text, one\n"
    "line per record: its time in UTC, its offset in the file and the message, control\n"
    "characters in texts escaped (\\n, \\t, \\r, \\xNN). --pretty puts each field on a line\n"
    "of its own, under the first field of its record. Status 0, or 1 when a file could not be\n"
    "opened or a record not be read.\n";

// Room for the largest record a file can hold (a 16-bit length), decoded: message blocks are
// 8-byte aligned.
constexpr size_t BLOCK_SIZE = 256 * 1024;
// Room for the text of one message; longer text is cut.
constexpr size_t TEXT_SIZE = 4 * 1024 * 1024;

// The codec of the plain layout: the writer's text, with control characters in strings escaped
// (a line break as \n, a tab as \t, a carriage return as \r, any other as \xNN, and the
// backslash itself as \\), so that a record stays on its line whatever its texts hold.
class EscapingCodec : public Orbanex::ACodec {
  public:
    explicit EscapingCodec(Orbanex::FastOStream& os) : Orbanex::ACodec(os) {}

    void write_string(const bufstl::bufstring& x) override { quote(x.c_str(), x.size_()); }
    // A std::string up to its first NUL, as the writer's own codec writes it.
    void write_string(const std::string& x) override { quote(x.c_str(), std::strlen(x.c_str())); }

  private:
    void quote(const char* text, size_t size) {
        Orbanex::FastOStream& os = stream();
        os << '"';
        for (size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            switch (c) {
                case '\n':
                    os << "\\n";
                    break;
                case '\t':
                    os << "\\t";
                    break;
                case '\r':
                    os << "\\r";
                    break;
                case '\\':
                    os << "\\\\";
                    break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        char hex[5];
                        std::snprintf(hex, sizeof hex, "\\x%02x", c);
                        os << hex;
                    } else {
                        os << static_cast<char>(c);
                    }
            }
        }
        os << '"';
    }
};

// The codec of the pretty layout. The catalogue's writer, in its pretty layout, puts each field of
// a record that holds records or lists on a line of its own, indented under the record's first
// field, but keeps a record of plain fields (a LogMessage, the version record) on one line, its
// fields two spaces apart: the writer's separator, the one text it writes as "  ". This codec
// writes a new line and the same indentation in its place, so every field gets a line.
class FieldPerLineCodec : public EscapingCodec {
  public:
    explicit FieldPerLineCodec(Orbanex::FastOStream& os) : EscapingCodec(os) {}

    void write_data(const char* x) override {
        if (std::strcmp(x, "\n") == 0 || std::strcmp(x, "  ") == 0) {
            EscapingCodec::write_data("\n");
            _lineStart = stream().size();
            if (x[0] == ' ') {
                for (size_t i = 0; i < _column; ++i) EscapingCodec::write_data(" ");
            }
            return;
        }
        EscapingCodec::write_data(x);
        // A record's first field stands after the bracket and one space. The records that stay
        // on one line hold no other record, so the last one opened is the one whose fields are
        // being separated.
        if (std::strcmp(x, "(") == 0) _column = stream().size() - _lineStart + 1;
    }

  private:
    size_t _lineStart = 0;  // where the current line starts in the stream
    size_t _column = 0;     // of the first field of the record opened last
};

// "2024-03-05 14:07:09.123456", UTC.
std::string timeText(const Tarvik::MsgIterator& it) {
    const time_t secs = static_cast<time_t>(it.nsecs() / 1000000000);
    long usecs = static_cast<long>((it.nsecs() % 1000000000) / 1000);
    time_t whole = secs;
    if (usecs < 0) {
        usecs += 1000000;
        --whole;
    }
    tm parts;
    char date[32] = "?";
    if (gmtime_r(&whole, &parts) != nullptr)
        strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%06ld", date, usecs);
    return text;
}

// Prints every record of one file, after a "==> path <==" line when header is true (once the file
// is open: a file that cannot be opened gets only its error); false when it could not be opened
// or a record not be read.
bool printFile(const char* path, bool header, bool pretty, char* block, char* text) {
    std::unique_ptr<Tarvik::MsgLogFile> file(Tarvik::MsgLogFile::open(path, Orbanex::__protocol));
    if (!file) {
        std::fflush(stdout);
        std::fprintf(stderr, "zurav-logreader: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    if (header) std::printf("==> %s <==\n", path);
    bool ok = true;
    int64_t end = 0;  // where the last record read ends
    size_t records = 0;
    for (Tarvik::MsgIterator it(file.get()); !it.done(); ++it) {
        ++records;
        end = it.tell() + it.length() + 2;
        Orbanex::FastOStream out(text, text + TEXT_SIZE);
        out << timeText(it).c_str() << "  @" << it.tell() << "  ";
        try {
            Tarvik::MsgControl* const message = it.decode(block, BLOCK_SIZE);
            if (message == nullptr) {
                out << "(empty record of type " << it.id() << ")";
            } else {
                // '<', the type's name, the message, '>': the form of the text log lines.
                out << '<' << message->getDescriptor()->name() << ' ';
                EscapingCodec compact(out);
                FieldPerLineCodec perLine(out);
                Orbanex::AsciiWriter writer(pretty ? perLine : compact, pretty,
                                            static_cast<int>(out.size()));
                writer.dispatch(block);
                out << '>';
                message->finalize(false);
            }
        } catch (const std::exception& e) {
            out << "cannot decode the record of type " << it.id() << ": " << e.what();
            ok = false;
        }
        std::printf("%s\n", out.ends());
    }
    if (end < static_cast<int64_t>(file->length())) {
        std::fprintf(stderr,
                     "zurav-logreader: %s: %zu records; the %lld bytes from offset %lld are not a "
                     "whole record\n",
                     path, records, static_cast<long long>(file->length() - end),
                     static_cast<long long>(end));
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool pretty = false;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pretty") == 0) {
            pretty = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s", USAGE);
            return 0;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "zurav-logreader: unknown option '%s'\n%s", argv[i], USAGE);
            return 2;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "zurav-logreader: missing FILE\n%s", USAGE);
        return 2;
    }

    // The catalogue (the record types and their names) is filled by the library's start-up.
    ZURAV::OXInit::initialize();
    std::unique_ptr<uint64_t[]> block(new uint64_t[BLOCK_SIZE / sizeof(uint64_t)]);
    std::unique_ptr<char[]> text(new char[TEXT_SIZE]);
    bool ok = true;
    for (const char* path : paths) {
        ok = printFile(path, paths.size() > 1, pretty, reinterpret_cast<char*>(block.get()),
                       text.get()) &&
             ok;
    }
    ZURAV::OXInit::finalize();
    return ok ? 0 : 1;
}
