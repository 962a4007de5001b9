// mkpayload: turns a folder into an installer payload, and lists, checks or unpacks one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/file_times.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/pack.h"
#include "tools/mkpayload/read_payload.h"
#include "tools/mkpayload/unpack.h"

#ifndef SE_VERSION
#define SE_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  mkpayload pack DIR -o FILE.gz [--header-name NAME] [--level 1-9] [--codepage CP]\n"
    "                 [--keep-times | --time SECONDS] [--threads N] [--exclude PATTERN]...\n"
    "                 [--include-all]\n"
    "  mkpayload list FILE [--json] [--codepage CP]\n"
    "  mkpayload unpack FILE -o DIR [--codepage CP]\n"
    "  mkpayload check-name NAME...\n"
    "  mkpayload --help | --version\n"
    "\n"
    "FILE is a payload (gzip or a raw merge data file) or a built installer, signed or not.\n"
    "CP is the players' Windows ANSI code page: CP874, CP1250 to CP1258, CP932, CP936, CP949 or\n"
    "CP950; pack records it in the payload, and list and unpack read it from there. Without one,\n"
    "file names must be plain ASCII.\n"
    "pack leaves out version-control folders (.git, .svn, .hg) and the desktop's own files\n"
    "(Thumbs.db, desktop.ini, .DS_Store), and every relative path matching an --exclude glob;\n"
    "--include-all packs the first two kinds too. It says what it left out.\n"
    "pack stores each file's last-write time as all three of its times, so that the same files\n"
    "give the same bytes; --keep-times stores the creation and last-access times as they are;\n"
    "--time stores one time (seconds since 1970) for every file, whatever the checkout gave it.\n"
    "A SOURCE_DATE_EPOCH in the environment caps every time stored. pack compresses on every\n"
    "core (--threads sets how many); the bytes written do not depend on the number.\n"
    "list --json prints each entry's name, size, times and SHA-256, the totals and the folders\n"
    "the game must already have, and for a built installer the profile it was built with.\n"
    "check-name checks plain ASCII names against the installer's name rule, one line for each\n"
    "it refuses.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int UnknownOption(const std::string& option) {
    std::fprintf(stderr, "mkpayload: unknown option %s\n", option.c_str());
    return Usage();
}

int Report(const mkpayload::Outcome& outcome) {
    if (outcome.ok) return 0;
    std::fprintf(stderr, "mkpayload: %s\n", outcome.message.c_str());
    return 1;
}

// The whole text as a decimal number from low (at least 1) to high, else 0.
long NumberIn(const char* text, long low, long high) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && n >= low && n <= high ? n : 0;
}

// Seconds since 1970 as a whole decimal number (up to the year 9999), else -1.
int64_t Seconds(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(text, &end, 10);
    const bool digits = *text >= '0' && *text <= '9';
    return digits && *end == '\0' && errno == 0 && seconds <= 253402300799LL ? seconds : -1;
}

void Warn(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        std::fprintf(stderr, "mkpayload: warning: %s\n", w.c_str());
}

}  // namespace

static int Run(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("mkpayload %s\n", SE_VERSION);
        return 0;
    }
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "check-name") {
        int refused = 0;
        for (int i = 2; i < argc; ++i) {
            const std::string problem = mkpayload::NameProblemOf(argv[i]);
            if (problem.empty()) continue;
            std::fprintf(stderr, "mkpayload: \"%s\": %s\n", argv[i], problem.c_str());
            ++refused;
        }
        return refused == 0 ? 0 : 1;
    }
    std::string source;
    std::string output;
    bool json = false;
    mkpayload::PackOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            if (!source.empty()) return Usage();
            source = arg;
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--header-name" && i + 1 < argc && command == "pack") {
            options.headerName = argv[++i];
        } else if (arg == "--codepage" && i + 1 < argc) {
            options.codepage = argv[++i];
        } else if (arg == "--exclude" && i + 1 < argc && command == "pack") {
            options.excludes.push_back(argv[++i]);
        } else if (arg == "--include-all" && command == "pack") {
            options.includeAll = true;
        } else if (arg == "--keep-times" && command == "pack") {
            options.keepTimes = true;
        } else if (arg == "--time" && command == "pack") {
            const char* value = i + 1 < argc ? argv[++i] : "";
            options.fixedTime = Seconds(value);
            if (options.fixedTime < 0) {
                std::fprintf(stderr, "mkpayload: --time takes seconds since 1970, not \"%s\"\n",
                             value);
                return 2;
            }
        } else if (arg == "--json" && command == "list") {
            json = true;
        } else if (arg == "--threads" && command == "pack") {
            const char* value = i + 1 < argc ? argv[++i] : "";
            const long threads = NumberIn(value, 1, 256);
            if (threads == 0) {
                std::fprintf(stderr,
                             "mkpayload: --threads takes a number from 1 to 256, not \"%s\"\n",
                             value);
                return 2;
            }
            options.threads = static_cast<unsigned>(threads);
        } else if (arg == "--level" && command == "pack") {
            const char* value = i + 1 < argc ? argv[++i] : "";
            const long level = NumberIn(value, 1, 9);
            if (level == 0) {
                std::fprintf(stderr,
                             "mkpayload: --level takes a compression level from 1 to 9, "
                             "not \"%s\"\n",
                             value);
                return 2;
            }
            options.level = static_cast<int>(level);
        } else {
            return UnknownOption(arg);
        }
    }
    if (source.empty()) return Usage();
    if (!options.codepage.empty()) {
        std::string normalized;
        if (!mkpayload::AnsiCodepage(options.codepage, &normalized)) {
            std::fprintf(stderr, "mkpayload: %s\n",
                         mkpayload::UnsupportedCodepage(options.codepage).c_str());
            return 2;
        }
        options.codepage = normalized;
    }

    if (command == "pack") {
        if (output.empty()) return Usage();
        if (options.keepTimes && options.fixedTime >= 0) {
            std::fprintf(stderr, "mkpayload: --time and --keep-times exclude each other\n");
            return 2;
        }
        if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch) {
            options.sourceDateEpoch = Seconds(epoch);
            if (options.sourceDateEpoch < 0) {
                std::fprintf(stderr,
                             "mkpayload: SOURCE_DATE_EPOCH must be seconds since 1970, "
                             "not \"%s\"\n",
                             epoch);
                return 2;
            }
        }
        std::vector<std::string> warnings;
        const mkpayload::Outcome packed = mkpayload::Pack(source, output, options, &warnings);
        if (packed.ok) Warn(warnings);
        return Report(packed);
    }
    if (command == "list" || command == "unpack") {
        if ((command == "unpack") == output.empty()) return Usage();
        std::vector<uint8_t> image;
        mkpayload::PayloadSource from;
        std::string codepage, why;
        mkpayload::Outcome read = mkpayload::ReadPayload(source, &image, &from);
        if (!read.ok) return Report(read);
        if (!mkpayload::ChooseCodepage(options.codepage, from.codepage, &codepage, &why)) {
            return Report(mkpayload::Outcome::Fail(source + ": " + why));
        }
        if (command == "unpack") return Report(mkpayload::Unpack(image, output, codepage));
        mkpayload::Manifest manifest;
        mkpayload::Outcome described = mkpayload::Describe(image, codepage, &manifest);
        if (!described.ok) {
            return Report(mkpayload::Outcome::Fail(source + ": " + described.message));
        }
        std::vector<std::string> names;
        for (const mkpayload::ManifestEntry& e : manifest.entries) names.push_back(e.name);
        Warn(mkpayload::PathWarnings(names));
        const std::string text =
            json ? mkpayload::FormatJson(manifest, from) : mkpayload::FormatListing(manifest);
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    return Usage();
}

int main(int argc, char** argv) {
    // Every refusal is one plain sentence and exit 1, whatever the library under it throws.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkpayload: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "mkpayload: an unexpected error\n");
    }
    return 1;
}
