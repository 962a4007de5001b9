// mkpayload: turns a folder into an installer payload, and lists, checks or unpacks one.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/mkpayload/build.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/diff.h"
#include "tools/mkpayload/file_times.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/pack.h"
#include "tools/mkpayload/profile.h"
#include "tools/mkpayload/read_payload.h"
#include "tools/mkpayload/unpack.h"

#ifndef SE_VERSION
// Stands in when the build defines no SE_VERSION. Any definition must be a string literal, since
// --version passes it to printf for a %s.
#define SE_VERSION "unknown"
#endif

namespace {

// One text serves both uses: Run prints it to stdout with exit code 0 when help was asked for,
// Usage to stderr with exit code 2 when the arguments were wrong. The adjacent literals join into
// a single string, so each line needs its own \n.
constexpr const char* kUsage =
    "usage:\n"
    "  mkpayload pack DIR -o FILE.gz [--header-name NAME] [--level 1-9] [--codepage CP]\n"
    "                 [--keep-times | --time SECONDS] [--threads N] [--exclude PATTERN]...\n"
    "                 [--include-all] [--profile GAME.json] [--verbose]\n"
    "  mkpayload diff OLD_DIR... NEW_DIR -o PATCH.gz [--fallback whole] [--kinds KIND,...]\n"
    "                 [pack's options but --header-name]\n"
    "  mkpayload list FILE [--json] [--verbose] [--codepage CP] [--profile GAME.json]\n"
    "  mkpayload unpack FILE -o DIR [--codepage CP]\n"
    "  mkpayload build --payload FILE.gz [--profile GAME.json] [-o OUT.exe]\n"
    "                 [--arch i686|x86_64 | --stub STUB.exe] [--payload-in auto|image|overlay]\n"
    "  mkpayload profile [GAME.json | --keys]\n"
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
    "list --json prints each entry's name, size, times and SHA-256, the totals, the payload's\n"
    "SHA-256 (payloadSha256: what the installer's log names) and the folders\n"
    "the game must already have, and for a built installer the profile it was built with.\n"
    "pack and list warn of the folders the game must already have unless the game's profile\n"
    "(--profile, or the one a built installer carries) creates them (create_folders).\n"
    "Warnings of one kind are summed up in one line with their number; --verbose (pack, diff,\n"
    "list) says each one, as list --json does.\n"
    "diff writes a patch from one or more versions of the game's folder (oldest first) to the\n"
    "new one, for a player at any of them: each changed file as a delta against each content the\n"
    "old versions had (or whole, where that is smaller compressed or an old version lacks it),\n"
    "each added file whole, each file the new version no longer has as a deletion (made only\n"
    "where the player's file is one of the old versions'); unchanged files are left out. The\n"
    "installer checks every delta's base before it writes anything; --fallback whole also\n"
    "carries each changed file whole, for a player whose file is none of the old versions'.\n"
    "diff makes the deltas on every core (--threads sets how many); the bytes do not depend\n"
    "on it. Each delta is of the kind that is smallest compressed: vcdiff, difference,\n"
    "coded-difference or lz (the last two for compiled code, and the slowest to make);\n"
    "--kinds names those it may be.\n"
    "build writes an installer, without a compiler: the stub of the architecture (i686 unless\n"
    "--arch says otherwise; the stubs lie beside mkpayload, as the release has them, or in the\n"
    "build tree it was built in) with the profile's icon, version resource, manifest and the\n"
    "profile itself, and the payload. A payload of up to 512 MiB goes into the exe's\n"
    "resources, a larger one (up to 4 GiB) after the image, where the installer reads it from\n"
    "its own file; --payload-in chooses. OUT.exe defaults to the profile's output name. The\n"
    "same stub, profile and payload give the same bytes.\n"
    "profile checks a game's profile and prints it as an installer built with it reports it,\n"
    "every default filled in (without GAME.json: the default game's); --keys prints the keys\n"
    "that give the installer's values, with what each holds and its default.\n"
    "check-name checks plain ASCII names against the installer's name rule, one line for each\n"
    "it refuses.\n";

// Exit code 2 means that the command line or the environment was wrong; 1 means that the work
// itself failed. Callers return this value directly, so a refusal prints the usage once and ends
// the command.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int UnknownOption(const std::string& option) {
    std::fprintf(stderr, "mkpayload: unknown option %s\n", option.c_str());
    return Usage();
}

// A refusal of several lines (every file a pack refused) gives each its own "mkpayload: ".
int Report(const mkpayload::Outcome& outcome) {
    // Success maps to 0 without printing, so a caller with nothing more to say can return
    // Report(...) as its exit code, as unpack does.
    if (outcome.ok) return 0;
    // Walks the message newline by newline. For "a\nb" the first find gives 1 and prints "a", then
    // from is 2, no newline is left, and "b" is printed before the loop ends. An empty message
    // still prints one line, so a failure is not silent.
    size_t from = 0;
    for (;;) {
        const size_t end = outcome.message.find('\n', from);
        // At the last line end is npos, so the length is a huge number that substr cuts to what is
        // left of the message.
        std::fprintf(stderr, "mkpayload: %s\n", outcome.message.substr(from, end - from).c_str());
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return 1;
}

// The whole text as a decimal number from low (at least 1) to high, else 0.
long NumberIn(const char* text, long low, long high) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // 0 can mean a refusal because low is at least 1. Empty text is tested by itself, as strtol
    // would leave end at the terminator and look finished; "9x" fails because end stops at the x.
    // A number too large for long comes back as LONG_MAX, which is above the limits the callers
    // give.
    return *text != '\0' && *end == '\0' && n >= low && n <= high ? n : 0;
}

// Seconds since 1970 as a whole decimal number (up to the year 9999), else -1.
int64_t Seconds(const char* text) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an earlier error would
    // otherwise look like one of this number's.
    errno = 0;
    const long long seconds = std::strtoll(text, &end, 10);
    // The first character must be a digit, which refuses empty text, a sign and the leading spaces
    // strtoll would skip. The result is therefore never negative, and -1 is free to mean a
    // refusal. "0" is a valid time.
    const bool digits = *text >= '0' && *text <= '9';
    return digits && *end == '\0' && errno == 0 && seconds <= 253402300799LL ? seconds : -1;
}

// The warnings on stderr: each kind summed up in one line, or (--verbose) every one.
void Warn(const std::vector<std::string>& warnings, bool each) {
    for (const std::string& w : mkpayload::SummedWarnings(warnings, each))
        std::fprintf(stderr, "mkpayload: warning: %s\n", mkpayload::ForTerminal(w).c_str());
}

// Takes argv itself instead of going through ParseArguments, so a name that begins with '-' is
// checked as a name. Every name is looked at even after a refusal, and one refused name is enough
// for exit code 1.
int CheckNames(int argc, char** argv) {
    int refused = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string problem = mkpayload::NameProblemOf(argv[i]);
        if (problem.empty()) continue;
        std::fprintf(stderr, "mkpayload: \"%s\": %s\n", argv[i], problem.c_str());
        ++refused;
    }
    return refused == 0 ? 0 : 1;
}

// What ParseArguments collects for pack, diff, list and unpack; build, profile and check-name read
// argv themselves. The command must be set before parsing, because it decides which options are
// accepted.
struct CommandLine {
    // source is the first argument that is not an option: the folder to pack, diff's oldest
    // version, or the file to list or unpack. profile is the path of the JSON file, not its text.
    std::string command, source, output, profile;
    std::vector<std::string> more;  // diff: the folders after the first
    bool json = false;
    bool verbose = false;  // every warning, not each kind summed up
    bool fallbackWhole = false;
    // One bit for each delta kind, all set, so without --kinds every kind may be used. With four
    // kinds this would be (1 << 4) - 1 = 15, binary 1111.
    uint32_t kinds = (1u << se::kDeltaKinds) - 1;
    mkpayload::PackOptions options;
};

// A number option's value, or a refusal naming what it takes (exit code 2).
int BadValue(const char* option, const char* takes, const char* value) {
    std::fprintf(stderr, "mkpayload: %s takes %s, not \"%s\"\n", option, takes, value);
    return 2;
}

// What --profile and --codepage give: the folders the profile lets the installer create, and the
// code page as the rest of the tool names it ("CP949"), whatever form it was given in; 0, or the
// exit code of a refusal.
int ReadProfileAndCodepage(CommandLine& line) {
    mkpayload::PackOptions& options = line.options;
    if (!line.profile.empty()) {
        std::ifstream in(line.profile, std::ios::binary);
        // A file that cannot be opened is read as empty text. That is not a JSON object either, so
        // a missing file and a malformed one end in the same refusal below.
        const std::string text = in.is_open() ? std::string(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>())
                                              : std::string();
        bool object = false;
        options.foldersCreated = mkpayload::ProfileCreatesFolders(text, &object);
        options.markerName = mkpayload::ProfileMarkerName(text);
        if (!object) {
            std::fprintf(stderr, "mkpayload: %s: not a game profile (a JSON object)\n",
                         line.profile.c_str());
            return 2;
        }
    }
    // The option's string is both the input and the place for the normalized name, so everything
    // after this step sees one spelling. An absent --codepage stays empty and is not checked here;
    // list and unpack then pass it on to ChooseCodepage as empty.
    if (!options.codepage.empty() &&
        !mkpayload::AnsiCodepage(options.codepage, &options.codepage)) {
        std::fprintf(stderr, "mkpayload: %s\n",
                     mkpayload::UnsupportedCodepage(options.codepage).c_str());
        return 2;
    }
    return 0;
}

// The kinds a comma-separated list names (bit 1 << kind), 0 when it names anything else.
uint32_t DeltaKinds(const std::string& list) {
    // For "vcdiff,lz" the first comma is at 6, so the first name is characters 0 to 5; at becomes
    // 7, no comma follows, and the rest, "lz", is the last name. Naming a kind twice sets the same
    // bit again and changes nothing.
    uint32_t kinds = 0;
    size_t at = 0;
    for (;;) {
        const size_t comma = list.find(',', at);
        const std::string name = list.substr(at, comma == std::string::npos ? comma : comma - at);
        uint32_t k = 0;
        while (k < se::kDeltaKinds && name != se::DeltaKindName(static_cast<se::DeltaKind>(k))) ++k;
        // k has passed every known kind without a match, so the whole list is refused, along with
        // the kinds already found. 0 cannot be mistaken for a valid answer, since a valid list
        // sets at least one bit.
        if (k == se::kDeltaKinds) return 0;
        kinds |= 1u << k;
        if (comma == std::string::npos) return kinds;
        at = comma + 1;
    }
}

// Reads the arguments after the command into `line`; 0, or the exit code of a refusal.
int ParseArguments(int argc, char** argv, CommandLine& line) {
    // Each branch tests the option and the command together, so an option of another command falls
    // to the last else and is reported as unknown. Options may stand before, between or after the
    // folders. One given twice keeps its last value, except --exclude, which collects its
    // patterns.
    const std::string& command = line.command;
    mkpayload::PackOptions& options = line.options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // True for diff as well, since it takes pack's options; --header-name is the exception and
        // tests the command by name.
        const bool pack = command == "pack" || command == "diff";
        // Anything that begins with '-' is read as an option, so a folder named "-old" has to be
        // given as "./-old". Only diff takes more than one path.
        if (arg.empty() || arg[0] != '-') {
            if (line.source.empty()) {
                line.source = arg;
            } else if (command == "diff") {
                line.more.push_back(arg);
            } else {
                return Usage();
            }
        } else if (arg == "-o" && i + 1 < argc) {
            // ++i steps over the value, so the loop does not read it again as an argument of its
            // own. The i + 1 < argc test in the condition keeps the index within argv.
            line.output = argv[++i];
        } else if (arg == "--fallback" && command == "diff") {
            // A missing value becomes "", which the check refuses, so the message says what the
            // option takes. The options that test i + 1 < argc in their condition fall through to
            // UnknownOption instead.
            const char* value = i + 1 < argc ? argv[++i] : "";
            if (std::strcmp(value, "whole") != 0) return BadValue("--fallback", "whole", value);
            line.fallbackWhole = true;
        } else if (arg == "--kinds" && command == "diff") {
            const char* value = i + 1 < argc ? argv[++i] : "";
            line.kinds = DeltaKinds(value);
            if (line.kinds == 0) {
                return BadValue("--kinds", "vcdiff, difference, coded-difference or lz, by commas",
                                value);
            }
        } else if (arg == "--header-name" && i + 1 < argc && command == "pack") {
            options.headerName = argv[++i];
        } else if (arg == "--codepage" && i + 1 < argc) {
            options.codepage = argv[++i];
        } else if (arg == "--exclude" && i + 1 < argc && pack) {
            options.excludes.push_back(argv[++i]);
        } else if (arg == "--include-all" && pack) {
            options.includeAll = true;
        } else if (arg == "--keep-times" && pack) {
            options.keepTimes = true;
        } else if (arg == "--time" && pack) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            // Seconds gives -1 for a value it refuses, and TimeOptions takes a fixedTime of 0 or
            // more as given, so --time 0 counts as a real time.
            options.fixedTime = Seconds(value);
            if (options.fixedTime < 0) return BadValue("--time", "seconds since 1970", value);
        } else if (arg == "--profile" && i + 1 < argc && (pack || command == "list")) {
            line.profile = argv[++i];
        } else if (arg == "--json" && command == "list") {
            line.json = true;
        } else if (arg == "--verbose" && (pack || command == "list")) {
            line.verbose = true;
        } else if (arg == "--threads" && pack) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            const long threads = NumberIn(value, 1, 256);
            if (threads == 0) return BadValue("--threads", "a number from 1 to 256", value);
            // The cast cannot lose anything, as NumberIn has already limited the value to 1 to
            // 256.
            options.threads = static_cast<unsigned>(threads);
        } else if (arg == "--level" && pack) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            const long level = NumberIn(value, 1, 9);
            if (level == 0) return BadValue("--level", "a compression level from 1 to 9", value);
            options.level = static_cast<int>(level);
        } else {
            return UnknownOption(arg);
        }
    }
    // diff needs at least two folders, one old and the new one. RunDiff relies on this when it
    // takes the last element of more.
    if (line.source.empty() || (command == "diff" && line.more.empty())) return Usage();
    // Runs after the loop, so the profile and code page are checked once, with their final values,
    // wherever they stood among the arguments.
    return ReadProfileAndCodepage(line);
}

// The options pack and diff read alike: the times; 0, or the exit code of a refusal.
int TimeOptions(CommandLine& line) {
    mkpayload::PackOptions& options = line.options;
    // pack and diff both call this first, so the test for a missing -o is here too, before any
    // work begins.
    if (line.output.empty()) return Usage();
    if (options.keepTimes && options.fixedTime >= 0) {
        std::fprintf(stderr, "mkpayload: --time and --keep-times exclude each other\n");
        return 2;
    }
    // A variable that is set but empty counts as not set. Any other value that is not a valid time
    // stops the command, so a mistyped cap is not silently ignored.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch) {
        options.sourceDateEpoch = Seconds(epoch);
        if (options.sourceDateEpoch < 0) {
            std::fprintf(stderr,
                         "mkpayload: SOURCE_DATE_EPOCH must be seconds since 1970, not \"%s\"\n",
                         epoch);
            return 2;
        }
    }
    return 0;
}

int RunDiff(CommandLine& line) {
    if (const int refused = TimeOptions(line); refused != 0) return refused;
    mkpayload::DiffOptions options;
    options.pack = line.options;
    options.fallbackWhole = line.fallbackWhole;
    options.kinds = line.kinds;
    options.report = [](const std::string& text) {
        std::printf("%s\n", mkpayload::ForTerminal(text).c_str());
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> warnings;
    mkpayload::DiffStats stats;
    // For "diff v1 v2 v3", source is v1 and more is {v2, v3}: the old folders become {v1, v2} and
    // the new one is v3. With two folders the inserted range is empty. end() - 1 needs more to be
    // non-empty, which ParseArguments ensures.
    std::vector<std::string> oldDirs{line.source};
    oldDirs.insert(oldDirs.end(), line.more.begin(), line.more.end() - 1);
    const mkpayload::Outcome made =
        mkpayload::Diff(oldDirs, line.more.back(), line.output, options, &warnings, &stats);
    // A failed diff prints its refusal only; the warnings gathered up to then are dropped. RunPack
    // does the same.
    if (!made.ok) return Report(made);
    Warn(warnings, line.verbose);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The casts make the 64-bit counts match %llu, because uint64_t is unsigned long on some
    // platforms and unsigned long long on others.
    std::printf(
        "patch of %zu deltas, %zu whole files, %zu deletions (%zu files unchanged), %llu bytes "
        "of new files, into %llu bytes in %.1f s\n",
        stats.deltas, stats.whole, stats.deletions, stats.unchanged,
        static_cast<unsigned long long>(stats.bytesIn),
        static_cast<unsigned long long>(stats.bytesOut), seconds);
    return 0;
}

int RunPack(CommandLine& line) {
    mkpayload::PackOptions& options = line.options;
    if (const int refused = TimeOptions(line); refused != 0) return refused;
    // On a terminal, the share of the data packed so far, on one line that each step rewrites.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    // No percentage is -1, so the first call draws even at 0%. It staying at -1 also tells the
    // code after Pack that there is no line to erase.
    int shown = -1;
    if (terminal) {
        // The callback holds shown by reference, so it may be called only while RunPack is
        // running. It is set only when stderr is a terminal, which keeps the carriage returns out
        // of a redirected log.
        options.progress = [&shown](uint64_t done, uint64_t total) {
            // An empty total counts as complete and avoids a division by zero. The division rounds
            // down: 3 of 200 bytes is 300 / 200 = 1%. Steps that leave the percentage unchanged
            // return without writing.
            const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
            if (percent == shown) return;
            shown = percent;
            std::fprintf(stderr, "\rmkpayload: packing %3d%%", percent);
            // The line has no newline, so it is flushed explicitly to show at once.
            std::fflush(stderr);
        };
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> warnings;
    mkpayload::PackStats stats;
    const mkpayload::Outcome packed =
        mkpayload::Pack(line.source, line.output, options, &warnings, &stats);
    // Overwrites the progress line with spaces and goes back to the first column, before a
    // refusal, a warning or the summary is written there.
    if (terminal && shown >= 0) std::fputs("\r                         \r", stderr);
    if (!packed.ok) return Report(packed);
    Warn(warnings, line.verbose);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("packed %zu files, %llu bytes, into %llu bytes in %.1f s\n", stats.files,
                static_cast<unsigned long long>(stats.bytesIn),
                static_cast<unsigned long long>(stats.bytesOut), seconds);
    return 0;
}

int RunListOrUnpack(const CommandLine& line) {
    const bool unpack = line.command == "unpack";
    // Refuses both mismatches in one test: unpack without -o (true == true) and list with -o
    // (false == false).
    if (unpack == line.output.empty()) return Usage();
    std::vector<uint8_t> image;
    mkpayload::PayloadSource from;
    std::string codepage, why;
    mkpayload::Outcome read = mkpayload::ReadPayload(line.source, &image, &from);
    if (!read.ok) return Report(read);
    // Must come after ReadPayload, since it weighs the code page given on the command line with
    // the one read from the payload. Both Unpack and Describe need the result to read the names.
    if (!mkpayload::ChooseCodepage(line.options.codepage, from.codepage, &codepage, &why)) {
        return Report(mkpayload::Outcome::Fail(line.source + ": " + why));
    }
    // unpack ends here; what follows serves list only.
    if (unpack) return Report(mkpayload::Unpack(image, line.output, codepage));
    mkpayload::Manifest manifest;
    mkpayload::Outcome described = mkpayload::Describe(image, codepage, &manifest);
    if (!described.ok) {
        return Report(mkpayload::Outcome::Fail(line.source + ": " + described.message));
    }
    const std::vector<std::string> names = mkpayload::InstalledNames(manifest);
    // The profile given, else the one the built installer carries.
    const bool foldersCreated =
        line.options.foldersCreated ||
        (line.profile.empty() && from.executable && mkpayload::ProfileCreatesFolders(from.profile));
    // A patch's deltas and deletions name files the game has, in folders it has.
    std::vector<std::string> present;
    // Every kind but "whole" (a delta, a deletion or a base) names a file the game has. The
    // folders those names need go to PathWarnings as known and draw no warning.
    for (const mkpayload::ManifestEntry& e : manifest.entries) {
        if (e.kind != "whole") present.push_back(e.name);
    }
    std::vector<std::string> warnings =
        mkpayload::PathWarnings(names, foldersCreated, mkpayload::FoldersNeeded(present));
    // The range is a temporary vector that lives until the loop ends, so its strings can be moved
    // out instead of copied.
    for (std::string& w : mkpayload::PatchWarnings(manifest)) warnings.push_back(std::move(w));
    // Warnings go to stderr, so stdout holds nothing but the listing or the JSON. The JSON also
    // carries the full list of warnings, whatever --verbose says.
    Warn(warnings, line.verbose);
    const std::string text = line.json ? mkpayload::FormatJson(manifest, from, warnings)
                                       : mkpayload::ForTerminal(mkpayload::FormatListing(manifest));
    std::fputs(text.c_str(), stdout);
    return 0;
}

// The folder mkpayload runs from, where a release keeps the stubs.
std::string OwnFolder() {
    std::vector<char> path(4096);
    // readlink does not add a terminating zero, so the string below is built from the length it
    // returns. On failure the current folder stands in.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    const std::string self(path.data(), static_cast<size_t>(n));
    // Cuts the program's own name: "/opt/tool/mkpayload" gives "/opt/tool", without a trailing
    // slash, which is why StubFor adds one.
    return self.substr(0, self.rfind('/'));
}

// The stub of `arch`: beside mkpayload, as a release keeps it (stub/ARCH/), or in the build tree
// mkpayload was built in (build/host/mkpayload, build/ARCH/stub/). Empty when neither is there;
// `tried` then names both.
std::string StubFor(const std::string& arch, std::string* tried) {
    const std::string own = OwnFolder();
    // With mkpayload in /src/build/host and arch i686, these are
    // /src/build/host/stub/i686/SelfExtractor.exe and /src/build/i686/stub/SelfExtractor.exe. The
    // first that exists wins, so a stub beside the program goes before one in the build tree.
    const std::string places[] = {
        own + "/stub/" + arch + "/SelfExtractor.exe",
        own.substr(0, own.rfind('/')) + "/" + arch + "/stub/SelfExtractor.exe"};
    for (const std::string& place : places) {
        // F_OK asks only whether the path exists, not whether it can be read.
        if (access(place.c_str(), F_OK) == 0) return place;
    }
    *tried = places[0] + " or " + places[1];
    return "";
}

// --payload-in's value.
bool ReadPlace(const std::string& value, mkpayload::PayloadPlace* place) {
    // An unknown value leaves *place as it was and returns false, so the caller can name the
    // accepted words.
    if (value == "auto") {
        *place = mkpayload::PayloadPlace::kAuto;
    } else if (value == "image") {
        *place = mkpayload::PayloadPlace::kResource;
    } else if (value == "overlay") {
        *place = mkpayload::PayloadPlace::kOverlay;
    } else {
        return false;
    }
    return true;
}

// Parses its own arguments, as its options differ from those of the other commands. Each one takes
// a value, so the loop reads pairs, and a bare path is refused as an unknown option.
int RunBuild(int argc, char** argv) {
    mkpayload::BuildOptions options;
    std::string arch = "i686";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) return UnknownOption(arg);
        ++i;
        if (arg == "--payload") {
            options.payload = value;
        } else if (arg == "--profile") {
            options.profile = value;
        } else if (arg == "-o") {
            options.output = value;
        } else if (arg == "--stub") {
            options.stub = value;
        } else if (arg == "--arch") {
            // arch becomes part of a path in StubFor, so only the two known names are let through.
            if (std::strcmp(value, "i686") != 0 && std::strcmp(value, "x86_64") != 0) {
                return BadValue("--arch", "i686 or x86_64", value);
            }
            arch = value;
        } else if (arg == "--payload-in") {
            if (!ReadPlace(value, &options.place)) {
                return BadValue("--payload-in", "auto, image or overlay", value);
            }
        } else {
            return UnknownOption(arg);
        }
    }
    if (options.payload.empty()) return Usage();
    std::string tried;
    // The assignment inside the condition runs only when --stub was not given, so a stub named by
    // the user is not searched for and --arch then has no effect here. tried is filled only when
    // the search fails, which is the one case that prints it.
    if (options.stub.empty() && (options.stub = StubFor(arch, &tried)).empty()) {
        std::fprintf(stderr, "mkpayload: no %s stub at %s; name one with --stub STUB.exe\n",
                     arch.c_str(), tried.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    mkpayload::BuildStats stats;
    const mkpayload::Outcome built = mkpayload::BuildInstaller(options, &stats);
    if (!built.ok) {
        // A profile's faults are one line each, as they are.
        if (built.message.rfind("profile error: ", 0) == 0) {
            std::fprintf(stderr, "%s\n", built.message.c_str());
            return 1;
        }
        return Report(built);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The path and the place of the payload come from stats rather than options, because -o may be
    // absent and --payload-in may be auto; both are then settled during the build.
    std::printf("wrote %s: %llu bytes, the payload's %llu %s, in %.1f s\n", stats.output.c_str(),
                static_cast<unsigned long long>(stats.fileBytes),
                static_cast<unsigned long long>(stats.payloadBytes),
                stats.overlay ? "after the image" : "in the image", seconds);
    return 0;
}

int RunProfile(int argc, char** argv) {
    if (argc > 3) return Usage();
    // Tested before the argument is taken as a path, so a profile file named "--keys" would have
    // to be given as "./--keys".
    if (argc == 3 && std::strcmp(argv[2], "--keys") == 0) {
        std::fputs(mkpayload::ProfileKeysTable().c_str(), stdout);
        return 0;
    }
    mkpayload::ProfileResources profile;
    std::vector<std::string> faults;
    // An empty path asks for the default game's profile. Faults end the command with nothing on
    // stdout; warnings go to stderr and the profile is still printed.
    if (!mkpayload::ReadProfileJson(argc == 3 ? argv[2] : "", &profile, &faults)) {
        for (const std::string& f : faults) std::fprintf(stderr, "profile error: %s\n", f.c_str());
        return 1;
    }
    for (const std::string& w : profile.warnings)
        std::fprintf(stderr, "profile warning: %s\n", w.c_str());
    std::fputs(profile.reported.c_str(), stdout);
    return 0;
}

// "--help" or "-h" alone, or after one of the commands: "--help" anywhere, "-h" first.
bool AsksForHelp(int argc, char** argv) {
    if (argc == 2) return std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    if (argc < 3) return false;
    static const char* const kCommands[] = {"pack",  "diff",    "list",      "unpack",
                                            "build", "profile", "check-name"};
    // The first argument must be a known command; with an unknown one, "--help" after it does not
    // count as a request for help.
    if (std::none_of(std::begin(kCommands), std::end(kCommands),
                     [&](const char* c) { return std::strcmp(argv[1], c) == 0; })) {
        return false;
    }
    // "-h" counts only right after the command, while "--help" counts at any place, even where it
    // would be an option's value: "pack DIR --exclude --help" prints the usage and packs nothing.
    if (std::strcmp(argv[2], "-h") == 0) return true;
    return std::any_of(argv + 2, argv + argc,
                       [](const char* a) { return std::strcmp(a, "--help") == 0; });
}

// Help and --version come first, so they work without the arguments a command needs. check-name,
// build and profile then go to their own parsers; the remaining commands share ParseArguments.
int Run(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("mkpayload %s\n", SE_VERSION);
        return 0;
    }
    // The one command that may stand alone, for the default profile, so it has to be caught before
    // the test for at least three arguments.
    if (argc == 2 && std::strcmp(argv[1], "profile") == 0) return RunProfile(argc, argv);
    if (argc < 3) return Usage();
    CommandLine line;
    line.command = argv[1];
    if (line.command == "check-name") return CheckNames(argc, argv);
    if (line.command == "build") return RunBuild(argc, argv);
    if (line.command == "profile") return RunProfile(argc, argv);
    if (const int refused = ParseArguments(argc, argv, line); refused != 0) return refused;
    if (line.command == "pack") return RunPack(line);
    if (line.command == "diff") return RunDiff(line);
    if (line.command == "list" || line.command == "unpack") return RunListOrUnpack(line);
    // Reached by an unknown command whose arguments ParseArguments accepted. A command added to
    // this chain also belongs in kCommands, or its --help will not be recognized.
    return Usage();
}

}  // namespace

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
