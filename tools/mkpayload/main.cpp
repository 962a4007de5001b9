// mkpayload: turns a folder into an installer payload, and lists, checks or unpacks one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mkpayload/payload_tool.h"

namespace {

int Usage() {
    std::fprintf(
        stderr,
        "usage:\n"
        "  mkpayload pack DIR -o FILE.gz [--header-name NAME] [--level 1-9] [--codepage CP]\n"
        "  mkpayload list FILE [--codepage CP]\n"
        "  mkpayload unpack FILE -o DIR [--codepage CP]\n"
        "CP is the players' ANSI code page as iconv names it (CP1252, CP949...);\n"
        "without it, file names must be plain ASCII.\n");
    return 2;
}

int Report(const mkpayload::Outcome& outcome) {
    if (outcome.ok) return 0;
    std::fprintf(stderr, "mkpayload: %s\n", outcome.message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    const std::string source = argv[2];
    std::string output;
    mkpayload::PackOptions options;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--header-name" && i + 1 < argc && command == "pack") {
            options.headerName = argv[++i];
        } else if (arg == "--codepage" && i + 1 < argc) {
            options.codepage = argv[++i];
        } else if (arg == "--level" && command == "pack") {
            const char* value = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            const long level = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || level < 1 || level > 9) {
                std::fprintf(stderr,
                             "mkpayload: --level takes a compression level from 1 to 9, "
                             "not \"%s\"\n",
                             value);
                return 2;
            }
            options.level = static_cast<int>(level);
        } else {
            return Usage();
        }
    }

    if (!options.codepage.empty() && !mkpayload::KnownCodepage(options.codepage)) {
        std::fprintf(stderr, "mkpayload: unknown code page %s\n", options.codepage.c_str());
        return 2;
    }
    if (command == "pack") {
        if (output.empty()) return Usage();
        return Report(mkpayload::Pack(source, output, options));
    }
    if (command == "list" || command == "unpack") {
        if ((command == "unpack") == output.empty()) return Usage();
        std::vector<uint8_t> image;
        mkpayload::Outcome read = mkpayload::ReadPayload(source, &image);
        if (!read.ok) return Report(read);
        if (command == "unpack") return Report(mkpayload::Unpack(image, output, options.codepage));
        std::string listing;
        mkpayload::Outcome listed = mkpayload::List(image, &listing, options.codepage);
        if (!listed.ok) return Report(mkpayload::Outcome::Fail(source + ": " + listed.message));
        std::fputs(listing.c_str(), stdout);
        return 0;
    }
    return Usage();
}
