#include "tools/mkpayload/diff.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "payload/delta_encoder.h"
#include "payload/diff_format.h"
#include "payload/limits.h"
#include "payload/vcdiff.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/parallel_gzip.h"

namespace fs = std::filesystem;

namespace mkpayload {
namespace {

// A file read through a read-only mapping.
class Mapped {
  public:
    Outcome Open(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return Outcome::Fail(path + ": " + Errno());
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            close(fd);
            return Outcome::Fail(path + ": " + Errno());
        }
        size_ = static_cast<uint64_t>(st.st_size);
        if (size_ > 0) {
            void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                close(fd);
                return Outcome::Fail(path + ": " + Errno());
            }
            data_ = static_cast<const uint8_t*>(p);
            (void)madvise(p, size_, MADV_SEQUENTIAL);
        }
        close(fd);
        return {};
    }
    ~Mapped() {
        if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
    }
    [[nodiscard]] const uint8_t* data() const { return data_ != nullptr ? data_ : &empty_; }
    [[nodiscard]] uint64_t size() const { return size_; }

  private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint8_t empty_ = 0;
};

// The SHA-256 of `size` bytes; a failure of the library is the patch's failure, named by the file.
Outcome Digest(const uint8_t* data, uint64_t size, uint8_t (&out)[se::kSha256Size],
               const std::string& path) {
    unsigned int length = 0;
    if (EVP_Digest(data, size, out, &length, EVP_sha256(), nullptr) != 1 ||
        length != se::kSha256Size) {
        return Outcome::Fail(path + ": SHA-256 failed");
    }
    return {};
}

// The delta decoded by the installer's own decoder against the base: it must make exactly the
// new file (its size and SHA-256) before the patch may carry it.
Outcome ReadBack(const std::vector<uint8_t>& delta, const Mapped& base,
                 const se::DeltaPrefix& prefix, const std::string& path) {
    struct Made {
        EVP_MD_CTX* hash;
        uint64_t size;
        bool hashed;
    };
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) {
        return Outcome::Fail(path + ": SHA-256 failed");
    }
    Made made{hash.get(), 0, true};
    const se::DeltaResult result = se::DecodeDeltaInMemory(
        delta.data(), delta.size(), base.data(), base.size(), prefix.newSize, &made,
        [](void* c, const uint8_t* data, size_t size) {
            Made& m = *static_cast<Made*>(c);
            m.hashed = m.hashed && EVP_DigestUpdate(m.hash, data, size) == 1;
            m.size += size;
            return true;
        });
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!made.hashed || EVP_DigestFinal_ex(hash.get(), digest, &length) != 1 ||
        length != se::kSha256Size) {
        return Outcome::Fail(path + ": SHA-256 failed");
    }
    if (result != se::DeltaResult::kOk || made.size != prefix.newSize ||
        std::memcmp(digest, prefix.newSha, se::kSha256Size) != 0) {
        return Outcome::Fail(path +
                             ": the delta made for it does not rebuild it (an encoder fault): "
                             "nothing written");
    }
    return {};
}

// One entry of the patch.
struct Planned {
    se::EntryKind kind = se::EntryKind::kWhole;
    std::string name;                  // as stored
    const SourceFile* file = nullptr;  // the new file (whole, delta)
    const SourceFile* old = nullptr;   // the base (delta), or the file deleted
    se::DeltaPrefix prefix;            // delta
    std::vector<uint8_t> delta;        // delta
    se::Deletion deletion;             // deletion
    uint64_t dataSize = 0;
};

// The key two names share when Windows takes them for one file.
std::string Key(const std::string& name, const se::NameOptions& names) {
    uint8_t folded[se::kFoldCapacity];
    const se::FoldName fold = names.fold != nullptr ? names.fold : &se::FoldAscii;
    const size_t n = fold(name.c_str(), folded, sizeof folded, names.foldContext);
    return std::string(reinterpret_cast<const char*>(folded), n);
}

// How many of the innermost folders of `relative` ('/' between folders) the new version lacks.
uint32_t FoldersGone(const std::string& newDir, std::string relative) {
    uint32_t gone = 0;
    for (size_t slash; (slash = relative.rfind('/')) != std::string::npos;) {
        relative.resize(slash);
        std::error_code ec;
        if (fs::is_directory(fs::path(newDir) / relative, ec)) break;
        ++gone;
    }
    return gone;
}

std::string Relative(const SourceFile& f, const std::string& dir) {
    return fs::relative(f.path, dir).generic_string();
}

// A changed file: its delta, or nothing when the whole file is smaller compressed (then the
// entry stays whole).
Outcome PlanDelta(Planned& p, const DiffOptions& options) {
    Mapped base, target;
    if (Outcome o = base.Open(p.old->path); !o.ok) return o;
    if (Outcome o = target.Open(p.file->path); !o.ok) return o;
    if (base.size() != p.old->size || target.size() != p.file->size) {
        return Outcome::Fail(p.file->path + ": the file changed while the patch was made");
    }
    // Unchanged content is left out by the caller; here it differs.
    const se::BaseIndex index(base.data(), base.size());
    std::vector<uint8_t> delta;
    if (!se::EncodeDelta(index, target.data(), target.size(), target.size() + 1024, &delta) ||
        delta.size() > UINT32_MAX - se::kDeltaPrefixSize) {
        return {};
    }
    if (options.alterDelta) options.alterDelta(delta);
    const int level = options.pack.level;
    const uint64_t deltaPacked = CompressedLength(delta.data(), delta.size(), level, UINT64_MAX);
    const uint64_t wholePacked =
        CompressedLength(target.data(), target.size(), level, deltaPacked + se::kDeltaPrefixSize);
    if (wholePacked <= deltaPacked + se::kDeltaPrefixSize) return {};
    p.kind = se::EntryKind::kDelta;
    p.prefix.baseSize = base.size();
    p.prefix.newSize = target.size();
    for (const Outcome& o : {Digest(base.data(), base.size(), p.prefix.baseSha, p.old->path),
                             Digest(target.data(), target.size(), p.prefix.newSha, p.file->path),
                             ReadBack(delta, base, p.prefix, p.file->path)}) {
        if (!o.ok) return o;
    }
    p.prefix.deltaLength = static_cast<uint32_t>(delta.size());
    p.prefix.wholeLength = options.fallbackWhole ? static_cast<uint32_t>(target.size()) : 0;
    p.delta = std::move(delta);
    return {};
}

bool SameContent(const SourceFile& a, const SourceFile& b, Outcome* failed) {
    if (a.size != b.size) return false;
    Mapped x, y;
    if (Outcome o = x.Open(a.path); !o.ok) {
        *failed = o;
        return false;
    }
    if (Outcome o = y.Open(b.path); !o.ok) {
        *failed = o;
        return false;
    }
    return std::memcmp(x.data(), y.data(), x.size()) == 0;
}

std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

// The header and record table of the patch: each entry's kind, its new file's times, the size it
// is stored with.
bool WriteTable(ParallelGzipWriter& gz, const std::vector<Planned>& plan) {
    se::MergeHeader header{};
    header.entryCount = static_cast<uint32_t>(plan.size());
    std::memcpy(header.headerName, se::kPatchHeaderName, sizeof se::kPatchHeaderName);
    std::vector<se::MergeEntry> entries;
    for (const Planned& p : plan) {
        se::MergeEntry entry{};
        entry.reserved = static_cast<uint32_t>(p.kind);
        if (p.file != nullptr) {
            entry.creationTime = p.file->creation;
            entry.lastAccessTime = p.file->lastAccess;
            entry.lastWriteTime = p.file->lastWrite;
        }
        entry.sizeLow = static_cast<uint32_t>(p.dataSize);
        std::memcpy(entry.fileName, p.name.data(), p.name.size());
        entries.push_back(entry);
    }
    return WriteMergeTable(gz, header, entries);
}

}  // namespace

uint64_t CompressedLength(const uint8_t* data, uint64_t size, int level, uint64_t stop) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return UINT64_MAX;
    uint8_t out[1 << 16];
    uint64_t total = 0;
    uint64_t at = 0;
    do {
        const uint64_t part = std::min<uint64_t>(size - at, 1u << 20);
        z.next_in = const_cast<uint8_t*>(data + at);
        z.avail_in = static_cast<uInt>(part);
        at += part;
        const int flush = at == size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            (void)deflate(&z, flush);
            total += sizeof out - z.avail_out;
        } while (z.avail_out == 0);
    } while (at < size && total <= stop);
    deflateEnd(&z);
    return total + 18;  // the gzip header and trailer a payload of its own would add
}

namespace {

// The two versions scanned, with the names' rules of the code page.
struct Versions {
    PackOptions scan;
    std::vector<SourceFile> oldFiles, newFiles;
    std::vector<std::string> leftOut;
    se::LeadBytes leadBytes;
    std::string foldContext;
    se::NameOptions names;
};

Outcome ScanVersions(const std::string& oldDir, const std::string& newDir,
                     const std::string& output, const DiffOptions& options, Versions* v) {
    for (const std::string& dir : {oldDir, newDir}) {
        if (Outcome outside = OutputOutsideTheFolder(dir, output); !outside.ok) return outside;
    }
    v->scan = options.pack;
    v->scan.patch = true;
    if (!v->scan.codepage.empty() && !AnsiCodepage(options.pack.codepage, &v->scan.codepage)) {
        return Outcome::Fail(UnsupportedCodepage(options.pack.codepage));
    }
    if (Outcome o = ScanFolder(oldDir, v->scan, &v->oldFiles); !o.ok) return o;
    if (Outcome o = ScanFolder(newDir, v->scan, &v->newFiles, &v->leftOut); !o.ok) return o;
    v->names = NameOptionsFor(v->scan.codepage, &v->leadBytes, &v->foldContext);
    return {};
}

// A file of the old version that the new one no longer has: its deletion.
Outcome PlanDeletion(const SourceFile& old, const std::string& oldDir, const std::string& newDir,
                     Planned* p) {
    p->kind = se::EntryKind::kDeletion;
    p->name = old.name;
    p->old = &old;
    Mapped content;
    if (Outcome o = content.Open(old.path); !o.ok) return o;
    p->deletion.oldSize = content.size();
    if (Outcome o = Digest(content.data(), content.size(), p->deletion.oldSha, old.path); !o.ok) {
        return o;
    }
    p->deletion.foldersGone = FoldersGone(newDir, Relative(old, oldDir));
    return {};
}

// Each file's entry, sorted by name: new and changed files (whole or a delta), deletions; an
// unchanged file is counted and left out.
Outcome PlanEntries(const Versions& v, const std::string& oldDir, const std::string& newDir,
                    const DiffOptions& options, std::vector<Planned>* plan, DiffStats* counted) {
    std::map<std::string, const SourceFile*> before;
    for (const SourceFile& f : v.oldFiles) before[Key(f.name, v.names)] = &f;
    for (const SourceFile& f : v.newFiles) {
        Planned p;
        p.name = f.name;
        p.file = &f;
        const auto found = before.find(Key(f.name, v.names));
        if (found != before.end()) {
            p.old = found->second;
            before.erase(found);
            Outcome failed;
            if (SameContent(*p.old, f, &failed)) {
                ++counted->unchanged;
                continue;
            }
            if (!failed.ok) return failed;
            if (Outcome o = PlanDelta(p, options); !o.ok) return o;
        }
        plan->push_back(std::move(p));
    }
    for (const auto& [key, old] : before) {
        Planned p;
        if (Outcome o = PlanDeletion(*old, oldDir, newDir, &p); !o.ok) return o;
        plan->push_back(std::move(p));
    }
    if (plan->empty()) return Outcome::Fail(oldDir + " and " + newDir + ": no file differs");
    std::sort(plan->begin(), plan->end(),
              [](const Planned& a, const Planned& b) { return a.name < b.name; });
    return {};
}

// Each entry's stored size, counted and told; the patch must stay below the merge data file's
// 4 GiB.
Outcome SizeEntries(std::vector<Planned>& plan, const std::string& output,
                    const std::string& codepage, const DiffOptions& options, DiffStats* counted) {
    uint64_t total = uint64_t{se::kMergeHeaderSize} + uint64_t{se::kMergeEntrySize} * plan.size();
    for (Planned& p : plan) {
        const auto told = [&] { return NameAsUtf8(p.name, codepage); };
        switch (p.kind) {
            case se::EntryKind::kWhole:
                p.dataSize = p.file->size;
                ++counted->whole;
                counted->bytesIn += p.file->size;
                if (options.report) {
                    options.report((p.old != nullptr ? "whole   " : "new     ") + told() + "  " +
                                   Bytes(p.file->size));
                }
                break;
            case se::EntryKind::kDelta:
                p.dataSize = se::kDeltaPrefixSize + p.prefix.deltaLength + p.prefix.wholeLength;
                ++counted->deltas;
                counted->bytesIn += p.file->size;
                if (options.report) {
                    options.report("delta   " + told() + "  " + Bytes(p.old->size) + " -> " +
                                   Bytes(p.file->size) + ", delta " + Bytes(p.delta.size()) +
                                   (p.prefix.wholeLength != 0 ? ", whole file too" : ""));
                }
                break;
            case se::EntryKind::kDeletion:
                p.dataSize = se::kDeletionSize;
                ++counted->deletions;
                if (options.report) options.report("delete  " + told());
                break;
        }
        total += p.dataSize;
    }
    if (total > UINT32_MAX) {
        return Outcome::Fail(output + ": the patch's merge data file would be " +
                             std::to_string(total) + " bytes; it must stay below 4 GiB");
    }
    return {};
}

// What the patch team is warned of: the files left out, and the folders a player's game may lack
// (the folders the old version has need no warning), names as the team reads them.
void AddDiffWarnings(const Versions& v, const std::vector<Planned>& plan,
                     const DiffOptions& options, std::vector<std::string>* warnings) {
    for (const std::string& l : v.leftOut) warnings->push_back(l);
    std::vector<std::string> installed, before;
    for (const Planned& p : plan) {
        if (p.kind != se::EntryKind::kDeletion)
            installed.push_back(NameAsUtf8(p.name, v.scan.codepage));
    }
    for (const SourceFile& f : v.oldFiles) before.push_back(NameAsUtf8(f.name, v.scan.codepage));
    for (std::string& w :
         PathWarnings(installed, options.pack.foldersCreated, FoldersNeeded(before))) {
        warnings->push_back(std::move(w));
    }
}

// One entry's data: a deletion's record, a delta's prefix and delta (and the whole file, when it
// carries it), or the whole file. A read refused is named; an output failure is the output's.
Outcome WriteEntry(ParallelGzipWriter& gz, const Planned& p, std::vector<char>& buffer,
                   const std::string& output) {
    bool outputFailed = false;
    int outputError = 0;
    std::string refused;
    if (p.kind == se::EntryKind::kDeletion) {
        uint8_t bytes[se::kDeletionSize];
        se::StoreDeletion(p.deletion, bytes);
        outputFailed = !gz.Write(bytes, sizeof bytes);
        outputError = errno;
    } else if (p.kind == se::EntryKind::kDelta) {
        uint8_t bytes[se::kDeltaPrefixSize];
        se::StoreDeltaPrefix(p.prefix, bytes);
        outputFailed = !gz.Write(bytes, sizeof bytes) || !gz.Write(p.delta.data(), p.delta.size());
        outputError = errno;
        if (!outputFailed && p.prefix.wholeLength != 0) {
            refused = WriteFileData(gz, *p.file, buffer, &outputFailed, &outputError);
        }
    } else {
        refused = WriteFileData(gz, *p.file, buffer, &outputFailed, &outputError);
    }
    if (outputFailed) return OutputFailed(output, outputError);
    if (!refused.empty()) return Outcome::Fail(refused);
    return {};
}

}  // namespace

Outcome Diff(const std::string& oldDir, const std::string& newDir, const std::string& output,
             const DiffOptions& options, std::vector<std::string>* warnings, DiffStats* stats) {
    Versions v;
    if (Outcome o = ScanVersions(oldDir, newDir, output, options, &v); !o.ok) return o;
    DiffStats counted;
    std::vector<Planned> plan;
    if (Outcome o = PlanEntries(v, oldDir, newDir, options, &plan, &counted); !o.ok) return o;
    if (Outcome o = SizeEntries(plan, output, v.scan.codepage, options, &counted); !o.ok) return o;
    if (warnings != nullptr) AddDiffWarnings(v, plan, options, warnings);

    // The versions: the new one, and the one the patch is made from.
    se::PayloadVersions versions;
    versions.version = FolderVersion(newDir, options.pack.markerName);
    versions.patch = true;
    if (const std::string base = FolderVersion(oldDir, options.pack.markerName); !base.empty()) {
        versions.bases.push_back(base);
    }
    PayloadFile out(output, options.pack.level, options.pack.threads, v.scan.codepage, versions);
    if (!out.ok()) return OutputFailed(output, errno);
    ParallelGzipWriter& gz = out.gz();
    if (!WriteTable(gz, plan)) return out.Fail(OutputFailed(output, errno));
    std::vector<char> buffer(1 << 20);
    for (const Planned& p : plan) {
        if (Outcome o = WriteEntry(gz, p, buffer, output); !o.ok) return out.Fail(o);
    }
    uint64_t size = 0;
    if (Outcome finished = out.Finish(options.pack.maxPayloadBytes, &size); !finished.ok) {
        return finished;
    }
    counted.bytesOut = size;
    if (stats != nullptr) *stats = counted;
    return {};
}

}  // namespace mkpayload
