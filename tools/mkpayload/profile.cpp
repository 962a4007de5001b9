/*
 * Turns a game's JSON profile into what the installer executable carries: field values, version
 * resource, manifest, icon parts and a JSON report. ReadProfileJson runs the steps in a fixed
 * order over one ProfileReading, each step reading what the earlier ones stored there. Faults
 * gather in its Checker instead of stopping at the first, so one run can report several; only a
 * profile that cannot be parsed as an object ends at once. FillValues and MakeProfile rely on
 * types the earlier checks have proved, so they run only when no fault is recorded.
 */
#include "tools/mkpayload/profile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "payload/game_profile_format.h"
#include "payload/little_endian.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/text_width.h"

namespace mkpayload {
namespace {

using Json = nlohmann::json;

const std::vector<std::string> kVersionKeys = {
    "company", "product", "description", "version", "copyright", "private_build", "special_build"};
// private_build and special_build are absent because their mere presence sets flags in
// VersionResource; ReadVersionInfo adds them for a profile without version_info.
const std::map<std::string, std::string> kDefaultVersion = {
    {"company", "Self-Extractor developers"},
    {"product", "Self-Extractor update installer"},
    {"description", "Self-Extractor"},
    {"version", "1.0.0.2"},
    {"copyright", "Copyright (C) the Self-Extractor developers"}};
const std::vector<std::string> kManifests = {"none", "asInvoker", "requireAdministrator"};

std::string Dump(const Json& value, bool ascii = true) { return value.dump(-1, ' ', ascii); }

// Taken by value so that the sort works on a copy; the message then does not depend on the order
// of the list.
std::string Joined(std::vector<std::string> words, const char* between) {
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// toupper takes values of unsigned char; a negative char from a UTF-8 byte would be outside its
// range.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The profile's key that gives a field of the values.
std::string KeyOf(se::ProfileField field) {
    // kProfileFieldCount is the "no field" value and one past the table, so it must not be used as
    // an index.
    return field < se::kProfileFieldCount ? se::kProfileFields[field].key : "?";
}

// A field given by a key at the top of the profile, as it is (not a text): the options the
// generic reading below handles.
bool PlainOption(size_t field) {
    const se::ProfileFieldInfo& f = se::kProfileFields[field];
    return f.source == se::FieldSource::kKey && f.type != se::FieldType::kText;
}

// An option's default as the JSON profile writes it.
Json JsonDefault(const se::ProfileFieldInfo& f) {
    // The table keeps its defaults as strings. A flag "1" becomes true and a wait such as "20" the
    // number 20, so that defaults pass the same type checks as given values.
    if (f.type == se::FieldType::kFlag) return std::string(f.defaultValue) == "1";
    if (f.type == se::FieldType::kWait) return std::stoi(f.defaultValue);
    return f.defaultValue;
}

// Counts the bytes that do not continue a UTF-8 character (10xxxxxx): a Hangul syllable of three
// bytes counts once.
size_t CodePoints(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Records faults in the order they are found and lets the reading go on. AsciiText and Encode also
// return whether the value held, because their callers must not use a refused one.
class Checker {
  public:
    explicit Checker(std::string path) : path_(std::move(path)) {}

    void Fault(const std::string& key, const std::string& text) {
        faults.push_back(path_ + ": " + key + ": " + text);
    }

    bool AsciiText(const std::string& key, const Json& value, size_t limit) {
        // The type is tested first because get<std::string> throws on any other type.
        if (!value.is_string() || value.get<std::string>().empty()) {
            Fault(key, "must be a non-empty string");
            return false;
        }
        const std::string text = value.get<std::string>();
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned they fail the second.
        if (std::any_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
            Fault(key, "must be printable ASCII, not " + Dump(value));
            return false;
        }
        if (text.size() > limit) {
            Fault(key, "must be at most " + std::to_string(limit) + " characters");
            return false;
        }
        return true;
    }

    void RegistryKey(const Json& value) {
        if (!AsciiText("registry_key", value, 255)) return;
        const std::string key = value.get<std::string>();
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;) {
            // At the last part find gives npos and substr takes the rest. "Software\Studio\"
            // splits into "Software", "Studio" and "", and that last empty part is how a trailing
            // backslash is noticed.
            const size_t end = key.find('\\', from);
            parts.push_back(key.substr(from, end - from));
            if (end == std::string::npos) break;
            from = end + 1;
        }
        const std::string upper = Upper(key);
        // A colon in the first part catches the drive form, "HKLM:\Software". The names are
        // compared in capitals, so "hklm\Software" is caught as well.
        bool hive = parts[0].find(':') != std::string::npos;
        for (const char* h : {"HKEY_", "HKLM", "HKCU", "HKCR", "HKU", "HKCC"}) {
            hive = hive || StartsWith(upper, h);
        }
        // A part made of white space alone counts as empty.
        const bool empty = std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
            return p.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
        });
        // One fault per key: a hive is reported ahead of an empty part.
        if (hive) {
            Fault("registry_key",
                  "must be a key path relative to HKLM (Software\\\\Studio\\\\Game), without the "
                  "hive: " +
                      Dump(value));
        } else if (empty) {
            Fault("registry_key",
                  "must be a relative key path: no leading, trailing or doubled backslash, no "
                  "empty part: " +
                      Dump(value));
        }
    }

    // A file name in the game's folder, by the installer's own name rule.
    void Name(const std::string& key, const Json& value) {
        if (!AsciiText(key, value, 100)) return;
        const std::string name = value.get<std::string>();
        // Tested before the name rule, so that a path gets the message about folders.
        if (name.find_first_of("\\/") != std::string::npos) {
            Fault(key, "must be a file name in the game's folder, without folders: " + Dump(value));
            return;
        }
        const std::string problem = NameProblemOf(name);
        if (!problem.empty()) Fault(key, Dump(value) + ": " + problem);
    }

    // An option by its field's type.
    void Option(const se::ProfileFieldInfo& field, const Json& value) {
        const std::string key = field.key;
        switch (field.type) {
            case se::FieldType::kRegistryKey:
                RegistryKey(value);
                break;
            case se::FieldType::kAscii:
                AsciiText(key, value, 255);
                break;
            case se::FieldType::kFileName:
                Name(key, value);
                break;
            case se::FieldType::kVersion:
                // regex_match must cover the whole text, so seven or nine digits fail as letters
                // do.
                if (!value.is_string() ||
                    !std::regex_match(value.get<std::string>(), std::regex("[0-9]{8}"))) {
                    Fault(key, "must be eight digits (20060305), not " + Dump(value));
                }
                break;
            case se::FieldType::kFlag:
                if (!value.is_boolean()) Fault(key, "must be true or false");
                break;
            case se::FieldType::kWait:
                // A number written 5.0 is parsed as floating point and refused. The integer test
                // also comes before get, so that a text never reaches the conversion.
                if (!value.is_number_integer() || value.get<long long>() < 0 ||
                    value.get<long long>() > 100) {
                    Fault(key, "must be a whole number from 0 to 100, not " + Dump(value));
                }
                break;
            case se::FieldType::kProgress:
                // JSON values of different types compare unequal, so a number or an object fails
                // here without a type test.
                if (value != "files" && value != "bytes") {
                    Fault(key, "must be \"files\" or \"bytes\", not " + Dump(value));
                }
                break;
            // Not checked here: texts go through Encode, and the mutex is derived from the
            // registry key in FillValues.
            case se::FieldType::kText:
            case se::FieldType::kMutex:
                break;
        }
    }

    // Takes the page as a number or a text: 949 becomes "949", is normalized to "CP949", and its
    // digits are returned as 949. After a fault it returns 0, for which EncodeTexts does nothing,
    // so one bad page does not bring a fault for every text.
    int CodePage(const Json& value) {
        std::string text = value.is_string() ? value.get<std::string>() : Dump(value);
        if (value.is_number_integer()) text = std::to_string(value.get<long long>());
        std::string normalized;
        if (AnsiCodepage(text, &normalized)) return std::stoi(normalized.substr(2));
        Fault("gate_messages.code_page", std::string("must be a Windows ANSI code page (") +
                                             kAnsiCodepagesNamed + "), not " + Dump(value));
        return 0;
    }

    // A text in the code page; false (after its fault) when it cannot be written there.
    bool Encode(const std::string& key, const Json& value, int codePage, std::string* out) {
        if (!value.is_string() || value.get<std::string>().empty()) {
            Fault(key, "must be a non-empty string");
            return false;
        }
        const std::string text = value.get<std::string>();
        const std::string page = "CP" + std::to_string(codePage);
        // The whole text is converted in one go; the search by character below runs only after
        // that fails, to name the culprit.
        if (!ConvertName(text, "UTF-8", page, out)) {
            // The first character the code page has not, as the fault names it.
            std::string one, ignored;
            for (size_t i = 0; i < text.size();) {
                // Takes the continuation bytes along, since part of a UTF-8 character could not be
                // converted by itself: a Hangul syllable gives n = 3.
                size_t n = 1;
                while (i + n < text.size() &&
                       (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
                    ++n;
                one = text.substr(i, n);
                if (!ConvertName(one, "UTF-8", page, &ignored)) break;
                i += n;
            }
            Fault(key, "code page " + std::to_string(codePage) + " cannot write " +
                           Dump(Json(one), false) +
                           "; the code page is the profile's code_page (949 unless it sets one, "
                           "here or in gate_messages): name one that can, such as 1252 for "
                           "Western European text");
            return false;
        }
        // The limit counts encoded bytes, not characters: 100 Hangul syllables in code page 949
        // are 200 bytes. Carriage return and line feed pass, for texts of several lines. *out is
        // already filled when this refuses it.
        if (out->size() > se::kMaxProfileText || std::any_of(out->begin(), out->end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n';
            })) {
            Fault(key, "must be at most " + std::to_string(se::kMaxProfileText) +
                           " bytes, without control characters");
            return false;
        }
        return true;
    }

    // The prefix names the enclosing object in the fault ("texts.", "version_info."). The value
    // must already be known to be an object.
    void UnknownKeys(const std::string& prefix, const Json& object,
                     const std::vector<std::string>& known) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (std::find(known.begin(), known.end(), it.key()) == known.end()) {
                Fault(prefix + it.key(), "unknown key (known: " + Joined(known, ", ") + ")");
            }
        }
    }

    std::vector<std::string> faults;

  private:
    std::string path_;
};

// The default gate texts as the text they are (they are kept as code page 949 bytes).
std::string DefaultGateText(se::ProfileField field) {
    // Brought to UTF-8 so that defaults and given texts take the same way through Encode; a
    // default that the profile's own code page cannot write is therefore a fault too.
    std::string text;
    (void)ConvertName(se::DefaultProfileValue(field), "CP949", "UTF-8", &text);
    return text;
}

void Append16(std::vector<uint8_t>& out, uint32_t value) {
    // The vector grows first and the pointer is taken afterwards, since resize may move the bytes.
    out.resize(out.size() + 2);
    se::StoreU16(out.data() + out.size() - 2, value);
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
    out.resize(out.size() + 4);
    se::StoreU32(out.data() + out.size() - 4, value);
}

void AppendWide(std::vector<uint8_t>& out, const std::string& utf8) {
    // UTF-16LE is named with its byte order because iconv puts a byte order mark before plain
    // UTF-16, which would become part of the text.
    std::string wide;
    (void)ConvertName(utf8, "UTF-8", "UTF-16LE", &wide);
    out.insert(out.end(), wide.begin(), wide.end());
    Append16(out, 0);
}

void Align4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// One node of a version resource: its length, value length and type, key, value and children.
// `valueUnits` is the value's length as the format counts it (WCHARs for text, bytes otherwise).
std::vector<uint8_t> VersionNode(const std::string& key, const std::vector<uint8_t>& value,
                                 size_t valueUnits, bool text,
                                 const std::vector<std::vector<uint8_t>>& children) {
    // Room for the three 16-bit header fields, filled in at the end when the size is known.
    // "Translation" and its NUL take 24 bytes, so the node reaches 30, is padded to 32 and ends at
    // 36 with its 4-byte value.
    std::vector<uint8_t> node(6, 0);
    AppendWide(node, key);
    Align4(node);
    node.insert(node.end(), value.begin(), value.end());
    for (const std::vector<uint8_t>& child : children) {
        // Padding goes before a child, not after it, so a node's length excludes the gap to its
        // sibling. Children start on multiples of 4, which keeps the alignment they were built
        // with from their own start.
        Align4(node);
        node.insert(node.end(), child.begin(), child.end());
    }
    // This field has 16 bits. The limit of 200 characters on version strings keeps the whole
    // resource well below that.
    se::StoreU16(node.data(), static_cast<uint32_t>(node.size()));
    se::StoreU16(node.data() + 2, static_cast<uint32_t>(valueUnits));
    se::StoreU16(node.data() + 4, text ? 1 : 0);
    return node;
}

// Expects every key of kDefaultVersion in info, since at() throws on a missing one, and a version
// that ReadVersionInfo has accepted as four numbers.
std::vector<uint8_t> VersionResource(const std::map<std::string, std::string>& info,
                                     const std::string& output) {
    uint32_t numbers[4] = {};
    std::string version = info.at("version");
    for (int i = 0, from = 0; i < 4; ++i) {
        const size_t dot = version.find('.', from);
        numbers[i] = static_cast<uint32_t>(std::stoul(version.substr(from, dot - from)));
        from = static_cast<int>(dot + 1);
    }
    std::vector<uint8_t> fixed;
    for (uint32_t v :
         {0xFEEF04BDu, 0x00010000u, numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3],
          numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3], 0x3Fu,
          (info.count("private_build") ? 0x08u : 0u) | (info.count("special_build") ? 0x20u : 0u),
          0x40004u, 1u, 0u, 0u, 0u}) {
        Append32(fixed, v);
    }
    const std::string internal = output.substr(0, output.rfind('.'));
    std::vector<std::pair<std::string, std::string>> values = {
        {"CompanyName", info.at("company")},
        {"FileDescription", info.at("description")},
        {"FileVersion", version},
        {"InternalName", internal},
        {"LegalCopyright", info.at("copyright")},
        {"OriginalFilename", output}};
    // Added at this point, which keeps the strings in alphabetical order whether or not the
    // optional ones are there.
    if (info.count("private_build")) values.push_back({"PrivateBuild", info.at("private_build")});
    values.push_back({"ProductName", info.at("product")});
    values.push_back({"ProductVersion", version});
    if (info.count("special_build")) values.push_back({"SpecialBuild", info.at("special_build")});
    std::vector<std::vector<uint8_t>> strings;
    for (const auto& [key, text] : values) {
        std::vector<uint8_t> wide;
        AppendWide(wide, text);
        strings.push_back(VersionNode(key, wide, wide.size() / 2, true, {}));
    }
    // The key is language 0x0409 and code page 0x04B0 (1200, Unicode) in hexadecimal. The
    // Translation value below must name the same pair, since readers use it to find this table.
    const std::vector<uint8_t> table = VersionNode("040904b0", {}, 0, true, strings);
    const std::vector<uint8_t> stringInfo = VersionNode("StringFileInfo", {}, 0, true, {table});
    std::vector<uint8_t> translation;
    Append16(translation, 0x0409);
    Append16(translation, 1200);
    const std::vector<uint8_t> var = VersionNode("Translation", translation, 4, false, {});
    const std::vector<uint8_t> varInfo = VersionNode("VarFileInfo", {}, 0, true, {var});
    return VersionNode("VS_VERSION_INFO", fixed, fixed.size(), false, {stringInfo, varInfo});
}

// The level goes into the XML unescaped, so it must be one of the levels ReadOptions accepts;
// MakeProfile handles "none" without calling this.
std::string ManifestText(const std::string& level) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level=")" +
           level + R"(" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
)";
}

// The flag tells a file that cannot be opened from an empty one, as both give no bytes. Binary
// mode keeps the bytes as they are on every host.
std::vector<uint8_t> ReadBytes(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = in.is_open();
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

}  // namespace

// Splits an .ico file into its images and the group directory that refers to them by resource id.
// Ids count up from firstId: three images from 1 get 1, 2 and 3. After false, the outputs may be
// partly filled.
bool ReadIcon(const std::vector<uint8_t>& file, uint16_t firstId,
              std::vector<std::vector<uint8_t>>* images, std::vector<uint8_t>* group) {
    // Neither reader checks bounds, so the file's size is tested before each use.
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Six header bytes: a zero, the type (1 for icons) and the number of images. The size test
    // comes first because the others read those bytes.
    if (file.size() < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0) return false;
    const size_t count = u16(4);
    if (file.size() < 6 + 16 * count) return false;
    group->assign(file.begin(), file.begin() + 6);
    images->clear();
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        // Held in 64 bits so that offset + size cannot wrap past the size test.
        const uint64_t size = u32(entry + 8), offset = u32(entry + 12);
        if (size == 0 || offset + size > file.size()) return false;
        images->emplace_back(file.begin() + static_cast<long>(offset),
                             file.begin() + static_cast<long>(offset + size));
        // A file entry has 16 bytes and ends in a 4-byte file offset; a group entry keeps the
        // first 12 and puts a 2-byte id in its place. Three images thus make a group of 6 + 3 * 14
        // = 48 bytes.
        group->insert(group->end(), file.begin() + static_cast<long>(entry),
                      file.begin() + static_cast<long>(entry + 12));
        Append16(*group, static_cast<uint32_t>(firstId + i));
    }
    return true;
}

namespace {

// One reading of a JSON profile, step by step: what it gives, the options with their defaults,
// the texts in the code page, the version resource's strings and the icon, each fault named by
// its key.
struct ProfileReading {
    explicit ProfileReading(const std::string& path) : path(path), c(path) {}
    std::string path;
    Checker c;
    // The profile as parsed, unchecked. What is absent here was not given, which is how the later
    // steps tell a default from a choice.
    Json given;
    Json p;  // the options, defaults filled in
    // Holds only the keys of texts that the table knows; a key's presence means the profile set
    // that text.
    Json givenTexts = Json::object();
    // The gate's two texts and the code page, with defaults filled in, still unchecked until
    // CodePage and Encode read them.
    Json gate;
    // The texts in UTF-8 for the report, where values has them in the code page.
    Json reportedTexts = Json::object();
    // 0 until a code page has been accepted.
    int codePage = 0;
    // Indexed by ProfileField and full-sized from the start, so the steps can fill it in any
    // order.
    std::vector<std::string> values = std::vector<std::string>(se::kProfileFieldCount);
    std::map<std::string, std::string> version = kDefaultVersion;
    // The path as opened; empty when the profile names no icon.
    std::string icon;
};

// The JSON object of the profile (an empty path: the default game's); false with its one fault.
bool ParseProfile(ProfileReading& r, std::vector<std::string>* faults) {
    // An empty path counts as read and is parsed as "{}", so the default game goes through the
    // same steps as a given profile.
    bool read = r.path.empty();
    const std::vector<uint8_t> bytes =
        r.path.empty() ? std::vector<uint8_t>{'{', '}'} : ReadBytes(r.path, &read);
    // A key given twice in one object is a fault, by its name.
    std::vector<std::set<std::string>> open;
    // Each open object has its own set of keys, pushed at its start and popped at its end.
    // {"a":{"x":1},"x":2} passes, while {"x":1,"x":2} faults at the second x. It has to happen
    // during parsing, because the finished object holds one value per key.
    const Json::parser_callback_t seen = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == Json::parse_event_t::key && !open.empty() &&
            !open.back().insert(parsed.get<std::string>()).second) {
            r.c.Fault(parsed.get<std::string>(), "given twice");
        }
        // True keeps the parsed value; false would drop it from the result.
        return true;
    };
    try {
        // Thrown inside the try so that an unopened file and bad JSON leave by the same handler.
        if (!read) throw std::runtime_error("cannot be opened");
        r.given = Json::parse(bytes.begin(), bytes.end(), seen);
    } catch (const std::exception& e) {
        faults->assign(1, r.path + ": cannot be read as JSON: " + e.what());
        return false;
    }
    if (!r.given.is_object()) {
        faults->assign(1, r.path + ": must be a JSON object");
        return false;
    }
    return true;
}

// The options: each key given, or its default; each checked by its field's type.
void ReadOptions(ProfileReading& r) {
    Checker& c = r.c;
    // Defaults come first and given values are laid over them, so every option is present for the
    // later steps.
    r.p = {{"title", se::DefaultProfileValue(se::kFieldTitle)},
           {"output", "SelfExtractor.exe"},
           {"manifest", "none"}};
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        if (PlainOption(f)) r.p[se::kProfileFields[f].key] = JsonDefault(se::kProfileFields[f]);
    }
    // Collected before the nested keys are added below. Those are known, so they bring no fault,
    // but they are not copied into p; later steps read them from given.
    std::vector<std::string> known;
    for (auto it = r.p.begin(); it != r.p.end(); ++it) known.push_back(it.key());
    Json& p = r.p;
    for (const std::string& key : known) {
        if (r.given.contains(key)) p[key] = r.given[key];
    }
    known.insert(known.end(), {"version_info", "icon", "gate_messages", "texts", "code_page"});
    c.UnknownKeys("", r.given, known);
    // Defaults are checked along with given values, so a table default that breaks its own type's
    // rule shows up as a fault.
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        if (PlainOption(f)) c.Option(se::kProfileFields[f], p[se::kProfileFields[f].key]);
    }
    const Json& output = p["output"];
    // A value that is no string is left for Name to report. FillValues later cuts four characters
    // off this name and depends on the suffix checked here.
    if (output.is_string()) {
        const std::string name = output.get<std::string>();
        if (name.size() < 4 || Upper(name.substr(name.size() - 4)) != ".EXE") {
            c.Fault("output", "must end in .exe: " + Dump(output));
        }
    }
    c.Name("output", output);
    if (!p["manifest"].is_string() ||
        std::find(kManifests.begin(), kManifests.end(), p["manifest"].get<std::string>()) ==
            kManifests.end()) {
        c.Fault("manifest",
                "must be one of none, asInvoker, requireAdministrator, not " + Dump(p["manifest"]));
    }
}

// The texts given (under texts; the gate's two also under gate_messages, not both) and the code
// page they are shown in (at the top or under gate_messages, not both).
void GatherTexts(ProfileReading& r) {
    Checker& c = r.c;
    const Json& given = r.given;
    // Every text with a key of its own below the top (the gate's two, then the table's).
    std::vector<std::string> textKeys;
    // The part after the dot is the key a profile writes, so "texts.starting" gives "starting".
    // The title has no dot and stays out.
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        const std::string key = se::kProfileFields[f].key;
        if (se::kProfileFields[f].type == se::FieldType::kText &&
            key.find('.') != std::string::npos)
            textKeys.push_back(key.substr(key.find('.') + 1));
    }
    if (given.contains("texts")) {
        if (!given["texts"].is_object()) {
            c.Fault("texts", "must be an object");
        } else {
            c.UnknownKeys("texts.", given["texts"], textKeys);
            for (auto it = given["texts"].begin(); it != given["texts"].end(); ++it) {
                // An unknown key already has its fault and is not copied, so later steps meet only
                // texts of the table.
                if (std::find(textKeys.begin(), textKeys.end(), it.key()) != textKeys.end())
                    r.givenTexts[it.key()] = it.value();
            }
        }
    }
    r.gate = {{"too_old", DefaultGateText(se::kFieldTooOld)},
              {"marker_missing", DefaultGateText(se::kFieldMarkerMissing)},
              {"code_page", 949}};
    // A gate_messages of the wrong type gets one fault and is treated as absent from here on.
    const bool gateObject = given.contains("gate_messages") && given["gate_messages"].is_object();
    if (given.contains("gate_messages")) {
        if (!gateObject) {
            c.Fault("gate_messages", "must be an object");
        } else {
            c.UnknownKeys("gate_messages.", given["gate_messages"],
                          {"too_old", "marker_missing", "code_page"});
            for (const char* key : {"too_old", "marker_missing", "code_page"}) {
                if (given["gate_messages"].contains(key)) r.gate[key] = given["gate_messages"][key];
            }
        }
    }
    const bool gateCodePage = gateObject && given["gate_messages"].contains("code_page");
    // The reading goes on with the one at the top, so that further faults are still found; the
    // profile is refused in any case.
    if (given.contains("code_page") && gateCodePage) {
        c.Fault("code_page", "given here and in gate_messages: name it once");
    }
    r.codePage = c.CodePage(given.contains("code_page") ? given["code_page"] : r.gate["code_page"]);
    for (const char* key : {"too_old", "marker_missing"}) {
        if (!r.givenTexts.contains(key)) continue;
        if (gateObject && given["gate_messages"].contains(key)) {
            c.Fault(std::string("texts.") + key, "given here and in gate_messages: name it once");
        }
        // A text under texts replaces the default, so EncodeTexts has a single place to read the
        // gate's texts from.
        r.gate[key] = r.givenTexts[key];
    }
}

// A text under "texts": its key there, or null for another field.
const char* TableTextKey(size_t field) {
    const char* key = se::kProfileFields[field].key;
    // Skips the six characters of "texts.", so "texts.copying" gives "copying". The result points
    // into the table and is not to be freed.
    return StartsWith(key, "texts.") ? key + 6 : nullptr;
}

// One text of the table in the code page; a text the program fills in takes its default's values.
void EncodeText(ProfileReading& r, size_t field, const char* key, bool titleEncoded) {
    const char* defaultText = se::kProfileFields[field].defaultValue;
    std::string& value = r.values[field];
    // The text comes from the profile, else from the table, else, where the table has no default,
    // from the title.
    const bool isGiven = r.givenTexts.contains(key);
    const Json text =
        isGiven ? r.givenTexts[key] : Json(defaultText ? Json(defaultText) : r.p["title"]);
    r.reportedTexts[key] = text;
    // The title is already encoded, so its bytes are copied. When it failed, value stays empty
    // without a second fault, and the title's own fault keeps FillValues from running.
    if (defaultText == nullptr && !isGiven) {
        if (titleEncoded) value = r.values[se::kFieldTitle];  // the title's, and its fault if any
        return;
    }
    if (!r.c.Encode(std::string("texts.") + key, text, r.codePage, &value)) return;
    // Only a text the program fills in has values; the others are shown as they are.
    const std::string problem = se::TextProblem(text.get<std::string>().c_str(),
                                                se::ProfileTextValues(se::ProfileField(field)));
    if (!problem.empty())
        r.c.Fault(std::string("texts.") + key, problem + ": " + Dump(text, false));
}

// Every text in the profile's code page: the gate's two, the title, then the table's.
void EncodeTexts(ProfileReading& r) {
    // The bad code page already has its fault, and without a page there is nothing to encode into.
    if (r.codePage == 0) return;
    for (const auto& [key, field] :
         {std::pair<const char*, se::ProfileField>{"too_old", se::kFieldTooOld},
          {"marker_missing", se::kFieldMarkerMissing}}) {
        // The fault names the place where the text was given; a default is reported under
        // gate_messages.
        const std::string where = r.givenTexts.contains(key) ? "texts." : "gate_messages.";
        r.c.Encode(where + key, r.gate[key], r.codePage, &r.values[field]);
    }
    // The title must be encoded before the loop, because EncodeText copies its bytes for texts
    // that fall back to it.
    const bool title = r.c.Encode("title", r.p["title"], r.codePage, &r.values[se::kFieldTitle]);
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        if (const char* key = TableTextKey(f)) EncodeText(r, f, key, title);
    }
}

// A warning for each status line the profile gives that is wider than the window's line, by an
// estimate of the font's widths: a line that names a file keeps the name and loses what is before
// it, any other is cut at its end.
void WarnOfWideTexts(const ProfileReading& r, ProfileResources* profile) {
    static const char* const kStatusLines[] = {
        "starting",     "preparing", "restoring", "extracting",   "decompressing",
        "initializing", "copying",   "deleting",  "rolling_back", "completed"};
    for (const char* key : kStatusLines) {
        // Defaults are not measured, only what the profile gives.
        if (!r.givenTexts.contains(key) || !r.givenTexts[key].is_string()) continue;
        const std::string text = r.givenTexts[key].get<std::string>();
        size_t field = 0;
        // There is no end test, so a name in kStatusLines that the table lacks would run past the
        // table; rename the two together.
        while (TableTextKey(field) == nullptr || std::strcmp(TableTextKey(field), key) != 0) {
            ++field;  // every key above is a text of the table
        }
        const se::TextValues values = se::ProfileTextValues(se::ProfileField(field));
        std::string shown = text;
        if (!values.conversions.empty()) {
            // Without the file's name, which needs room for "...\a.dat" at least.
            const char* empty[] = {"", ""};
            // The values put in are empty strings, so the text's own length plus a NUL sizes the
            // buffer. A text that FillText refuses is passed over without a warning.
            std::vector<char> filled(text.size() + 1);
            if (!se::FillText(filled.data(), filled.size(), text.c_str(), values, empty)) continue;
            shown = std::string(filled.data()) + "...\\a.dat";
        }
        const double units = EstimatedDialogUnits(shown);
        // A text exactly as wide as the line still fits and brings no warning.
        if (units <= kStatusLineUnits) continue;
        char line[400];
        // snprintf ends the message at 399 characters, so a long path shortens the warning and
        // does not overrun the array.
        std::snprintf(
            line, sizeof line,
            "%s: texts.%s: about %.0f dialog units wide%s, where the window's status line "
            "holds %.0f (an estimate of the font's widths): the window %s",
            r.path.c_str(), key, units, values.conversions.empty() ? "" : " with a short file name",
            kStatusLineUnits,
            values.conversions.empty() ? "cuts it" : "shortens what comes before the file's name");
        profile->warnings.push_back(line);
    }
}

// The version resource's strings. A profile's own carries no private or special build unless it
// says so; its version is four numbers.
void ReadVersionInfo(ProfileReading& r) {
    std::map<std::string, std::string>& version = r.version;
    // Whether version_info is there decides, not what it holds: an empty object keeps the other
    // defaults but has neither build string, and so neither flag.
    if (!r.given.contains("version_info")) {
        version["private_build"] = "040518.2";
        version["special_build"] = "Windows XP/2000";
    } else if (const Json& info = r.given["version_info"]; !info.is_object()) {
        r.c.Fault("version_info", "must be an object");
    } else {
        r.c.UnknownKeys("version_info.", info, kVersionKeys);
        for (auto it = info.begin(); it != info.end(); ++it) {
            // Already reported by UnknownKeys; skipping it keeps it out of the version resource
            // and the report.
            if (std::find(kVersionKeys.begin(), kVersionKeys.end(), it.key()) ==
                kVersionKeys.end()) {
                continue;
            }
            const Json& v = it.value();
            const std::string text = v.is_string() ? v.get<std::string>() : std::string();
            // The length is counted in characters, so 200 Hangul syllables pass although they take
            // 600 bytes of UTF-8.
            if (!v.is_string() || text.empty() || CodePoints(text) > 200 ||
                std::any_of(text.begin(), text.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x20; })) {
                r.c.Fault("version_info." + it.key(), "must be a string of 1 to 200 characters");
                version[it.key()] = "0";
            } else {
                version[it.key()] = text;
            }
        }
    }
    const std::string numbers = version["version"];
    // At most five digits each, so stoul cannot overflow here or in VersionResource. The pattern
    // still lets 99999 through, hence the loop.
    bool numbersOk = std::regex_match(numbers, std::regex(R"(\d{1,5}(\.\d{1,5}){3})"));
    // In "1.2.0.70000" the first three numbers pass and 70000 ends the loop with a fault. After
    // the last number dot is the text's size, so from passes it and the loop stops.
    for (size_t from = 0; numbersOk && from <= numbers.size();) {
        const size_t dot = std::min(numbers.find('.', from), numbers.size());
        numbersOk = std::stoul(numbers.substr(from, dot - from)) <= 65535;
        from = dot + 1;
    }
    if (!numbersOk) {
        r.c.Fault("version_info.version",
                  "must be four numbers from 0 to 65535 (1.2.0.7), not " + Dump(Json(numbers)));
    }
}

// The icon, a path relative to the profile, read as a Windows icon.
void ReadIconFile(ProfileReading& r, ProfileResources* profile) {
    if (!r.given.contains("icon")) return;
    const Json& value = r.given["icon"];
    if (!value.is_string() || value.get<std::string>().empty()) {
        r.c.Fault("icon", "must be a path relative to the profile");
        return;
    }
    const std::string relative = value.get<std::string>();
    const size_t slash = r.path.rfind('/');
    // For the profile games/a.json, "a.ico" becomes games/a.ico; for a.json without a folder it
    // becomes ./a.ico. A leading slash is taken as an absolute path.
    r.icon = relative[0] == '/'
                 ? relative
                 : (slash == std::string::npos ? std::string(".") : r.path.substr(0, slash)) + "/" +
                       relative;
    bool opened = false;
    const std::vector<uint8_t> file = ReadBytes(r.icon, &opened);
    if (!opened) {
        r.c.Fault("icon", "cannot be read: " + r.icon);
    } else if (!ReadIcon(file, 1, &profile->iconImages, &profile->iconGroup)) {
        r.c.Fault("icon", relative + " is not a Windows icon (.ico)");
    }
}

// The values the installer reads, each checked by the installer's own check, so that nothing
// written here is refused at its start; false after its fault.
bool FillValues(ProfileReading& r) {
    const Json& p = r.p;
    std::vector<std::string>& values = r.values;
    // Turns each option into the string the installer reads, by its JSON type: true becomes "1",
    // 20 becomes "20". The conversions depend on ReadOptions having found no fault. Texts are
    // skipped, as EncodeTexts has stored them.
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        if (!PlainOption(f)) continue;
        const Json& given = p[se::kProfileFields[f].key];
        if (given.is_boolean()) {
            values[f] = given.get<bool>() ? "1" : "0";
        } else if (given.is_number_integer()) {
            values[f] = std::to_string(given.get<long long>());
        } else {
            values[f] = given.get<std::string>();
        }
    }
    // The derived ones.
    const std::string exe = p["output"].get<std::string>();
    // Derived from the registry key, so it must follow the loop that fills that value.
    values[se::kFieldMutex] = se::MutexName(values[se::kFieldRegistryKey].c_str());
    // "SelfExtractor.exe" gives "SelfExtractor"; ReadOptions has made sure that the last four
    // characters are the suffix.
    values[se::kFieldLogName] = exe.substr(0, exe.size() - 4);
    values[se::kFieldElevated] = p["manifest"] == "requireAdministrator" ? "1" : "0";
    const char* written[se::kProfileFieldCount];
    // These pointers refer into values, which must not change until the check is done.
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) written[f] = values[f].c_str();
    const se::ProfileField refused = se::CheckGameProfileValues(written);
    // kProfileFieldCount stands for "none refused"; any other result is the field at fault.
    if (refused == se::kProfileFieldCount) return true;
    r.c.Fault(KeyOf(refused),
              refused == se::kFieldLogName
                  ? "the name before .exe must be a file name by the entry-name rule: " +
                        Dump(p["output"])
                  : "not a value the installer takes");
    return false;
}

// What the exe carries of the profile: the values, the profile as list --json reports it, the
// version resource and the manifest.
void MakeProfile(const ProfileReading& r, ProfileResources* profile) {
    const std::string exe = r.p["output"].get<std::string>();
    profile->values = r.values;
    // Starts from the options with their defaults, so the report shows the settings in force and
    // not just those the profile wrote.
    Json reported = r.p;
    reported["gate_messages"] = {{"too_old", r.gate["too_old"]},
                                 {"marker_missing", r.gate["marker_missing"]},
                                 {"code_page", r.codePage}};
    reported["texts"] = r.reportedTexts;
    Json info = Json::object();
    for (const auto& [name, text] : r.version) info[name] = text;
    reported["version_info"] = info;
    reported["mutex"] = r.values[se::kFieldMutex];
    // Reports the file name without the host's folders: games/a.ico becomes a.ico. ReadIconFile
    // always leaves a slash in the path.
    reported["icon"] = r.icon.empty() ? "setup.ico" : r.icon.substr(r.icon.rfind('/') + 1);
    profile->reported = reported.dump(2, ' ', false) + "\n";
    profile->versionResource = VersionResource(r.version, exe);
    // An empty text means that the executable gets no manifest.
    profile->manifest =
        r.p["manifest"] == "none" ? "" : ManifestText(r.p["manifest"].get<std::string>());
    profile->output = exe;
}

// What a field of a type holds, as the patch team reads it.
const char* Holds(se::FieldType type) {
    // The wording repeats limits that Checker::Option enforces (255 characters, eight digits, 0 to
    // 100), so a change there needs one here.
    switch (type) {
        case se::FieldType::kRegistryKey:
            return "a key path under HKEY_LOCAL_MACHINE, without the hive (printable ASCII)";
        case se::FieldType::kAscii:
            return "printable ASCII, 1 to 255 characters";
        case se::FieldType::kFileName:
            return "a file name in the game's folder (the name rule, plain ASCII)";
        case se::FieldType::kVersion:
            return "eight digits";
        case se::FieldType::kFlag:
            return "true or false";
        case se::FieldType::kWait:
            return "a whole number from 0 to 100";
        case se::FieldType::kText:
            return "a text, shown in the profile's code page";
        case se::FieldType::kProgress:
            return "\"files\" (each stage's bar by its own count) or \"bytes\" (one bar for the "
                   "whole run, with the time left)";
        case se::FieldType::kMutex:
            break;
    }
    return "";
}

}  // namespace

std::string ProfileMarkerName(const std::string& json) {
    // Parses without exceptions: text that is no JSON gives a discarded value, which is not an
    // object, and the default marker is returned. The name is not checked here.
    const Json given = Json::parse(json, nullptr, false);
    if (given.is_object() && given.contains("marker") && given["marker"].is_string()) {
        return given["marker"].get<std::string>();
    }
    return se::DefaultProfileValue(se::kFieldMarker);
}

std::string ProfileKeysTable() {
    std::string table = "| key | holds | default |\n|---|---|---|\n";
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        // The title is a text and so no plain option; it is let in by name because it too is a key
        // at the top.
        if (!PlainOption(f) && f != se::kFieldTitle) continue;
        const se::ProfileFieldInfo& field = se::kProfileFields[f];
        table += std::string("| `") + field.key + "` | " + Holds(field.type) + " | `" +
                 Dump(JsonDefault(field)) + "` |\n";
    }
    return table;
}

// Returns true with *profile filled, or false with *faults replaced by what was found. The icon is
// written into *profile before the outcome is known, so after false its contents must not be used.
bool ReadProfileJson(const std::string& path, ProfileResources* profile,
                     std::vector<std::string>* faults) {
    ProfileReading r(path);
    if (!ParseProfile(r, faults)) return false;
    ReadOptions(r);
    // Must come before EncodeTexts, which needs the code page and the gathered texts, and after
    // ReadOptions, which supplies the title.
    GatherTexts(r);
    EncodeTexts(r);
    ReadVersionInfo(r);
    ReadIconFile(r, profile);
    // The && keeps FillValues from converting values that failed their checks. A fault of its own
    // lands in the same list and is returned below.
    if (r.c.faults.empty() && FillValues(r)) {
        MakeProfile(r, profile);
        // Warnings do not affect the result: a text that is too wide still gives a usable profile.
        WarnOfWideTexts(r, profile);
        return true;
    }
    *faults = r.c.faults;
    return false;
}

}  // namespace mkpayload
