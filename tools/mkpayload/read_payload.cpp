/*
 * Turns a path into merge data held in memory, with notes on where it came from. ReadPayload loads
 * the whole file and branches on whether it is an executable. Other files must start as gzip or
 * pass the header and table check, and are then decoded from their own path. For an executable,
 * the payload comes from behind the image or from a resource, and passes through a temporary file
 * because the decoder reads from a FILE. Both branches end in ReadGzipFile, so they share the size
 * limit and damage report.
 */
#include "tools/mkpayload/read_payload.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "payload/file_record.h"
#include "payload/gzip_format.h"
#include "payload/gzip_reader.h"
#include "payload/limits.h"
#include "payload/merge_format.h"
#include "payload/sha256.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/pe_resource.h"

namespace mkpayload {
namespace {

// Raw merge data comes through here too, since ReadPayload sends both kinds. `shown` is the name
// used in messages, which differs from `path` when the bytes sit in a scratch file.
Outcome ReadGzipFile(const std::string& path, const std::string& shown,
                     std::vector<uint8_t>* image) {
    image->clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Outcome::Fail(shown + ": cannot open");
    std::setvbuf(file, nullptr, _IONBF, 0);
    // The installer's own reader, so that what passes here passes there.
    se::GzipReader in(file, 1 << 20);
    std::vector<uint8_t> block(1 << 20);
    se::GzipReader::Status status = se::GzipReader::kMore;
    while (status == se::GzipReader::kMore) {
        unsigned n = 0;
        status = in.Read(block.data(), static_cast<unsigned>(block.size()), &n);
        image->insert(image->end(), block.begin(), block.begin() + n);
        // Merge data offsets are 32-bit, so 4294967295 bytes pass and 4294967296 fail. Testing
        // after each block of at most 1 MiB stops a huge expansion early instead of after it has
        // filled memory.
        if (image->size() > UINT32_MAX) {
            std::fclose(file);
            return Outcome::Fail(shown + ": the merge data file is 4 GiB or more");
        }
    }
    std::fclose(file);
    if (status == se::GzipReader::kDamaged) {
        return Outcome::Fail(shown + ": damaged gzip data (" + in.Fault() + ")");
    }
    return {};
}

}  // namespace

namespace {

// A payload mkpayload build carried after the image, where the file's record says it is (left
// empty when the payload is in the image); refused when the record and the file disagree, as the
// installer refuses it.
Outcome PayloadAfterTheImage(const std::vector<uint8_t>& file, const std::string& path,
                             std::vector<uint8_t>* payload) {
    std::vector<uint8_t> bytes;
    std::string absent;
    se::FileRecord record;
    // No record, or one that cannot be parsed, is not an error: success with an empty `payload`
    // tells ReadPayload to look for the payload resource instead.
    if (!FindPeResource(file, se::kPayloadResourceType, se::kFileRecordResourceId, &bytes,
                        &absent) ||
        !se::ReadFileRecord(bytes.data(), bytes.size(), &record)) {
        return Outcome();
    }
    // Must come before the copy, as iterators are not bounds-checked. A file longer than its
    // record is accepted, as when something was appended after the build: with a recorded length
    // of 900, a file of 1000 bytes passes this comparison and one of 899 fails.
    if (file.size() < record.length || !se::PayloadWithin(record)) {
        return Outcome::Fail(path + ": cut short: the file is " + std::to_string(file.size()) +
                             " bytes, its record says " + std::to_string(record.length));
    }
    payload->assign(file.begin() + static_cast<long>(record.payloadOffset),
                    file.begin() + static_cast<long>(record.payloadOffset + record.payloadSize));
    // A size of zero means the payload is in the image, so there is nothing to hash here. A record
    // without a digest skips the comparison.
    if (record.payloadSize != 0 && record.hasPayloadSha) {
        uint8_t digest[se::kSha256Size];
        se::Sha256 sha;
        sha.Update(payload->data(), payload->size());
        sha.Finish(digest);
        if (std::memcmp(digest, record.payloadSha, sizeof digest) != 0) {
            payload->clear();
            return Outcome::Fail(path +
                                 ": the payload after the image is not the one its record vouches "
                                 "for (changed since it was built)");
        }
    }
    return Outcome();
}

std::string Sha256Of(const std::vector<uint8_t>& bytes) {
    // Two hex digits for each byte plus the terminating zero: 65 characters for a 32-byte digest.
    char hex[2 * se::kSha256Size + 1];
    se::Sha256HexOf(bytes.data(), bytes.size(), hex);
    return hex;
}

}  // namespace

Outcome ReadPayload(const std::string& path, std::vector<uint8_t>* image, PayloadSource* source) {
    PayloadSource ignored;
    // Lets the rest of the function fill in `source` without testing for null each time.
    if (source == nullptr) source = &ignored;
    *source = PayloadSource{};
    std::error_code ec;
    // Checked before opening, because on Linux a folder can open for reading and then yield no
    // bytes. A path that does not exist gives false here and fails at the open below.
    if (std::filesystem::is_directory(path, ec)) {
        return Outcome::Fail(path + ": a folder, not a payload (pack makes a payload of a folder)");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return Outcome::Fail(path + ": cannot open (" + Errno() + ")");
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // These two describe the file as a whole; for an executable both are set again further down
    // from the extracted payload.
    source->payloadSize = file.size();
    source->codepage = RecordedCodepage(file.data(), file.size());
    if (!LooksLikeExecutable(file)) {
        source->payloadSha256 = Sha256Of(file);
        source->versions = se::ReadPayloadVersions(file.data(), file.size());
        const bool gzip = se::StartsAsGzip(file.data(), file.size());
        // Not gzip: it can only be a merge data file itself, whose header and record table
        // must then make sense; anything else is no payload at all.
        if (!gzip &&
            !se::CheckHeaderAndTable(file.data(), static_cast<uint32_t>(file.size())).ok()) {
            return Outcome::Fail(path +
                                 ": neither gzip, a merge data file nor a Windows executable");
        }
        return ReadGzipFile(path, path, image);
    }

    // A built installer: its payload resource, read the way the installer reads it (from a file,
    // through its gzip reader).
    std::vector<uint8_t> payload;
    std::string why;
    // An error ends the read here, so a mismatch with the record never falls back to the resource.
    // Success with an empty payload does.
    if (const Outcome after = PayloadAfterTheImage(file, path, &payload); !after.ok) return after;
    if (payload.empty() &&
        !FindPeResource(file, se::kPayloadResourceType, se::kPayloadResourceId, &payload, &why)) {
        return Outcome::Fail(path + ": no payload resource (" + why + ")");
    }
    source->executable = true;
    source->payloadSize = payload.size();
    source->payloadSha256 = Sha256Of(payload);
    source->versions = se::ReadPayloadVersions(payload.data(), payload.size());
    source->codepage = RecordedCodepage(payload.data(), payload.size());
    std::vector<uint8_t> profile;
    std::string absent;
    // The first id found wins, so the earlier id counts only when the current one is absent. With
    // neither, the profile stays empty.
    for (const uint16_t id : {se::kProfileResourceId, se::kEarlierProfileResourceId}) {
        if (FindPeResource(file, se::kProfileResourceType, id, &profile, &absent)) {
            source->profile.assign(profile.begin(), profile.end());
            break;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mkpayload-resource-XXXXXX";
    // mkstemp replaces the X characters in place, so from here on `scratch` is the name of the
    // file created.
    const int fd = mkstemp(&scratch[0]);
    if (fd < 0) return Outcome::Fail(scratch + ": " + Errno());
    // A short write, as on a full disk, counts as a failure too, so a truncated payload is not
    // decoded.
    const bool written =
        write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
    close(fd);
    const Outcome read = written ? ReadGzipFile(scratch, path + " (its payload)", image)
                                 : Outcome::Fail(scratch + ": write failed");
    // Reached whether the write and the decoding succeeded or not, so the scratch file does not
    // outlive the call.
    std::remove(scratch.c_str());
    return read;
}

}  // namespace mkpayload
