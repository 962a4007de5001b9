#include "tools/mkpayload/diff.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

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
Outcome ReadBack(se::DeltaKind kind, const std::vector<uint8_t>& delta, const Mapped& base,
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
        kind, delta.data(), delta.size(), base.data(), base.size(), prefix.newSize, &made,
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

// A content an old version had under an entry's name: a delta's base (with its delta), or one a
// deletion deletes.
struct Base {
    const SourceFile* file = nullptr;
    uint8_t sha[se::kSha256Size] = {};
    std::vector<uint8_t> delta;
    bool moved = false;              // under another name than the entry's: a file moved or copied
    uint32_t from = se::kThisEntry;  // moved: the index of the entry of that name
    uint32_t makes = se::kNewFile;  // what its delta makes: the new file, or a later base's content
    se::DeltaKind deltaKind = se::DeltaKind::kVcdiff;
};

// One entry of the patch.
struct Planned {
    se::EntryKind kind = se::EntryKind::kWhole;
    std::string name;                  // as stored
    const SourceFile* file = nullptr;  // the new file (whole, delta)
    bool added = false;                // whole: no old version has it
    uint8_t newSha[se::kSha256Size] = {};
    std::vector<Base> bases;   // delta: each content the old versions had; deletion: likewise
    uint32_t foldersGone = 0;  // deletion
    uint64_t dataSize = 0;

    [[nodiscard]] se::PatchHead Head(bool fallbackWhole) const {
        se::PatchHead h;
        h.kind = kind;
        h.baseCount = static_cast<uint32_t>(bases.size());
        for (size_t i = 0; i < bases.size(); ++i) {
            h.bases[i].size = bases[i].file->size;
            std::memcpy(h.bases[i].sha, bases[i].sha, se::kSha256Size);
            h.bases[i].deltaLength = static_cast<uint32_t>(bases[i].delta.size());
            h.bases[i].from = bases[i].from;
            h.bases[i].makes = bases[i].makes;
            h.bases[i].deltaKind = bases[i].deltaKind;
        }
        if (file != nullptr) {
            h.newSize = file->size;
            std::memcpy(h.newSha, newSha, se::kSha256Size);
            h.wholeLength = fallbackWhole ? static_cast<uint32_t>(file->size) : 0;
        }
        h.foldersGone = foldersGone;
        return h;
    }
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

// A file mapped, as large as the scan found it.
Outcome OpenUnchanged(Mapped& mapped, const SourceFile& f) {
    if (Outcome o = mapped.Open(f.path); !o.ok) return o;
    if (mapped.size() != f.size) {
        return Outcome::Fail(f.path + ": the file changed while the patch was made");
    }
    return {};
}

// The deltas of each kind from `base` to `target` (whose SHA-256 is `sha`), each read back by
// the installer's decoder; a kind's delta is empty when the encoder gave up on it (a delta larger
// than the file).
Outcome CheckedDeltas(const Mapped& base, const Mapped& target, const uint8_t* sha,
                      const DiffOptions& options, const std::string& path, unsigned threads,
                      std::vector<uint8_t> (&deltas)[se::kDeltaKinds]) {
    const se::BaseIndex index(base.data(), base.size());
    const auto wanted = [&](se::DeltaKind kind) {
        return (options.kinds >> static_cast<uint32_t>(kind) & 1) != 0;
    };
    const bool coded = wanted(se::DeltaKind::kCodedDifference);
    se::EncodeDeltas(index, target.data(), target.size(), target.size() + 1024,
                     wanted(se::DeltaKind::kVcdiff) ? &deltas[0] : nullptr,
                     wanted(se::DeltaKind::kDifference) || coded ? &deltas[1] : nullptr, threads);
    if (coded) se::CodeDifferenceDelta(deltas[1], &deltas[2], threads);
    if (wanted(se::DeltaKind::kLz)) {
        se::EncodeLzDelta(base.data(), base.size(), target.data(), target.size(), &deltas[3],
                          threads);
    }
    if (!wanted(se::DeltaKind::kDifference)) deltas[1].clear();
    se::DeltaPrefix made;
    made.newSize = target.size();
    std::memcpy(made.newSha, sha, se::kSha256Size);
    for (uint32_t k = 0; k < se::kDeltaKinds; ++k) {
        std::vector<uint8_t>& delta = deltas[k];
        if (delta.size() > UINT32_MAX - se::kMaxPatchHeadSize) delta.clear();
        if (delta.empty()) continue;
        if (options.alterDelta) options.alterDelta(delta);
        if (Outcome o = ReadBack(static_cast<se::DeltaKind>(k), delta, base, made, path); !o.ok) {
            return o;
        }
    }
    return {};
}

// One delta to make: from base `base` of entry `entry` to the new file or, a link, to the next
// base's content (a newer version's).
struct DeltaTask {
    size_t entry = 0;
    size_t base = 0;
    bool link = false;
    uint64_t targetSize = 0;
    std::vector<uint8_t> delta;  // empty: the encoder gave up (a delta larger than the file)
    se::DeltaKind kind = se::DeltaKind::kVcdiff;
    uint64_t packed = UINT64_MAX;
    Outcome outcome;
};

// `threads`: how many windows of the file are matched at once.
void RunDeltaTask(const std::vector<Planned>& plan, const DiffOptions& options, unsigned threads,
                  DeltaTask& t) {
    const Planned& p = plan[t.entry];
    const Base& from = p.bases[t.base];
    const SourceFile& to = t.link ? *p.bases[t.base + 1].file : *p.file;
    const uint8_t* sha = t.link ? p.bases[t.base + 1].sha : p.newSha;
    Mapped base, target;
    t.outcome = OpenUnchanged(base, *from.file);
    if (t.outcome.ok) t.outcome = OpenUnchanged(target, to);
    std::vector<uint8_t> deltas[se::kDeltaKinds];
    if (t.outcome.ok) {
        t.outcome = CheckedDeltas(base, target, sha, options, to.path, threads, deltas);
    }
    if (!t.outcome.ok) return;
    // The kind that is smaller compressed (VCDIFF where they tie).
    for (uint32_t k = 0; k < se::kDeltaKinds; ++k) {
        if (deltas[k].empty()) continue;
        const uint64_t packed =
            CompressedLength(deltas[k].data(), deltas[k].size(), options.pack.level, t.packed);
        if (packed < t.packed) {
            t.packed = packed;
            t.kind = static_cast<se::DeltaKind>(k);
            t.delta = std::move(deltas[k]);
        }
    }
}

// A changed file's deltas from what its tasks made (`tasks` holds, for each base, its delta to
// the new file and, but for the last, its link to the next base's content): each base takes the
// smaller compressed of the two (a link makes a chain, which the installer follows link by link);
// the entry stays whole when a base has no delta or the whole file is smaller compressed.
Outcome ChooseDeltas(Planned& p, DeltaTask* tasks, const DiffOptions& options) {
    // One base at the entry's own name is a plain delta; several, or one at another name, need
    // the head that names each; a delta of another kind than VCDIFF, the head that names kinds.
    se::EntryKind kind =
        p.bases.size() == 1 && !p.bases[0].moved ? se::EntryKind::kDelta : se::EntryKind::kDeltas;
    uint64_t deltasPacked = 0;
    for (size_t i = 0; i < p.bases.size(); ++i) {
        DeltaTask& direct = tasks[2 * i];
        if (!direct.outcome.ok || direct.delta.empty()) return direct.outcome;
        DeltaTask* chosen = &direct;
        if (i + 1 < p.bases.size()) {
            DeltaTask& link = tasks[2 * i + 1];
            if (!link.outcome.ok) return link.outcome;
            if (!link.delta.empty() && link.packed < direct.packed) chosen = &link;
        }
        p.bases[i].delta = std::move(chosen->delta);
        p.bases[i].makes = chosen->link ? static_cast<uint32_t>(i + 1) : se::kNewFile;
        p.bases[i].deltaKind = chosen->kind;
        if (chosen->kind != se::DeltaKind::kVcdiff) kind = se::EntryKind::kKindedDeltas;
        deltasPacked += chosen->packed;
    }
    deltasPacked += se::PatchHeadSize(kind, static_cast<uint32_t>(p.bases.size()));
    Mapped target;
    if (Outcome o = OpenUnchanged(target, *p.file); !o.ok) return o;
    const uint64_t wholePacked =
        CompressedLength(target.data(), target.size(), options.pack.level, deltasPacked);
    if (wholePacked > deltasPacked) p.kind = kind;
    return {};
}

// A file at least this large is matched a window on each thread.
constexpr uint64_t kWindowedTask = 4 * se::kEncoderWindow;

// Each changed file's deltas, every one (from each base, and each link of a possible chain) a
// task of its own on the threads the options give (0: one per core), the largest first; a file
// whose deltas gain nothing stays whole. The patch's bytes do not depend on the number of
// threads, and a failure is the first in the plan's order. Each thread holds one base's index (a
// fixed bound, 8 bytes per offset of at most 2^24) and a window's (36 MiB), and the deltas made.
Outcome PlanAllDeltas(std::vector<Planned>& plan, const DiffOptions& options) {
    std::vector<DeltaTask> tasks;
    std::vector<size_t> first(plan.size(), SIZE_MAX);
    for (size_t e = 0; e < plan.size(); ++e) {
        const Planned& p = plan[e];
        if (p.file == nullptr || p.bases.empty()) continue;
        first[e] = tasks.size();
        for (size_t i = 0; i < p.bases.size(); ++i) {
            for (const bool link : {false, true}) {
                if (link && i + 1 == p.bases.size()) continue;
                DeltaTask t;
                t.entry = e;
                t.base = i;
                t.link = link;
                t.targetSize = link ? p.bases[i + 1].file->size : p.file->size;
                tasks.push_back(std::move(t));
            }
        }
    }
    std::vector<size_t> order(tasks.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return tasks[a].targetSize > tasks[b].targetSize; });
    unsigned threads = options.pack.threads != 0
                           ? options.pack.threads
                           : std::max(1u, std::thread::hardware_concurrency());
    // The largest files first, one at a time, each with its windows on every thread (so that one
    // large file does not leave the other threads idle at the end); then the rest, a file to a
    // thread.
    std::atomic<size_t> next{0};
    for (; next < order.size() && tasks[order[next]].targetSize >= kWindowedTask; ++next) {
        RunDeltaTask(plan, options, threads, tasks[order[next]]);
    }
    const auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < order.size();) {
            RunDeltaTask(plan, options, 1, tasks[order[k]]);
        }
    };
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(order.size(), 1)));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    for (size_t e = 0; e < plan.size(); ++e) {
        if (first[e] == SIZE_MAX) continue;
        if (Outcome o = ChooseDeltas(plan[e], &tasks[first[e]], options); !o.ok) return o;
        if (plan[e].kind == se::EntryKind::kWhole) plan[e].bases.clear();
    }
    return {};
}

// A file's SHA-256, read through a mapping.
Outcome DigestFile(const SourceFile& f, uint8_t (&out)[se::kSha256Size]) {
    Mapped content;
    if (Outcome o = OpenUnchanged(content, f); !o.ok) return o;
    return Digest(content.data(), content.size(), out, f.path);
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

// The versions scanned, with the names' rules of the code page.
struct Versions {
    PackOptions scan;
    std::vector<std::vector<SourceFile>> oldFiles;  // each old version's, oldest first
    std::vector<SourceFile> newFiles;
    std::vector<std::string> leftOut;
    se::LeadBytes leadBytes;
    std::string foldContext;
    se::NameOptions names;
};

Outcome ScanVersions(const std::vector<std::string>& oldDirs, const std::string& newDir,
                     const std::string& output, const DiffOptions& options, Versions* v) {
    if (oldDirs.empty() || oldDirs.size() > se::kMaxBases) {
        return Outcome::Fail("a patch is made from 1 to " + std::to_string(se::kMaxBases) +
                             " old versions, not " + std::to_string(oldDirs.size()));
    }
    for (const std::string& dir : oldDirs) {
        if (Outcome outside = OutputOutsideTheFolder(dir, output); !outside.ok) return outside;
    }
    if (Outcome outside = OutputOutsideTheFolder(newDir, output); !outside.ok) return outside;
    v->scan = options.pack;
    v->scan.patch = true;
    if (!v->scan.codepage.empty() && !AnsiCodepage(options.pack.codepage, &v->scan.codepage)) {
        return Outcome::Fail(UnsupportedCodepage(options.pack.codepage));
    }
    for (const std::string& dir : oldDirs) {
        v->oldFiles.emplace_back();
        if (Outcome o = ScanFolder(dir, v->scan, &v->oldFiles.back()); !o.ok) return o;
    }
    if (Outcome o = ScanFolder(newDir, v->scan, &v->newFiles, &v->leftOut); !o.ok) return o;
    v->names = NameOptionsFor(v->scan.codepage, &v->leadBytes, &v->foldContext);
    return {};
}

// What the old versions had under one name: each version's file, or null where it had none.
struct OldName {
    std::vector<const SourceFile*> in;
    size_t newest = 0;  // the newest version that has it (its name is the one stored)
};

using Digest32 = std::array<uint8_t, se::kSha256Size>;

// Plans each entry of the patch from the versions scanned: what each name was in each old
// version, every file's SHA-256 once, and where a file that is new under its name was before.
class Planner {
  public:
    Planner(const Versions& v, const std::vector<std::string>& oldDirs, const std::string& newDir,
            const DiffOptions& options)
        : v_(v), oldDirs_(oldDirs), newDir_(newDir), options_(options) {
        for (size_t version = 0; version < v.oldFiles.size(); ++version) {
            for (const SourceFile& f : v.oldFiles[version]) {
                OldName& old = before_[Key(f.name)];
                old.in.resize(v.oldFiles.size(), nullptr);
                old.in[version] = &f;
                old.newest = version;
            }
        }
        for (const SourceFile& f : v.newFiles) newKeys_.insert(Key(f.name));
    }

    // Each file's entry, sorted by name: new and changed files (whole or a delta), deletions,
    // and the files a delta of a moved or copied file reads; an unchanged file is counted and
    // left out.
    Outcome Plan(std::vector<Planned>* plan, DiffStats* counted) {
        std::map<std::string, OldName> gone = before_;
        for (const SourceFile& f : v_.newFiles) {
            if (Outcome o = PlanNewFile(f, plan, counted); !o.ok) return o;
            gone.erase(Key(f.name));
        }
        for (const auto& [key, old] : gone) {
            if (Outcome o = PlanDeletion(old, plan); !o.ok) return o;
        }
        if (plan->empty()) {
            return Outcome::Fail(oldDirs_.back() + " and " + newDir_ + ": no file differs");
        }
        if (Outcome o = PlanAllDeltas(*plan, options_); !o.ok) return o;
        AddReadFiles(plan);
        // What the installer checks in the game first (deltas, deletions, the files deltas
        // read), then the whole files, each part by name: the checks need only the start of the
        // stream, and run before the rest is unpacked.
        std::sort(plan->begin(), plan->end(), [](const Planned& a, const Planned& b) {
            const bool aWhole = a.kind == se::EntryKind::kWhole;
            const bool bWhole = b.kind == se::EntryKind::kWhole;
            return aWhole != bWhole ? bWhole : a.name < b.name;
        });
        // Each base at another name names the entry of that name.
        std::map<std::string, uint32_t> index;
        for (size_t i = 0; i < plan->size(); ++i) {
            index[Key((*plan)[i].name)] = static_cast<uint32_t>(i);
        }
        for (Planned& p : *plan) {
            for (Base& b : p.bases) {
                if (b.moved) b.from = index.at(Key(b.file->name));
            }
        }
        return {};
    }

  private:
    std::string Key(const std::string& name) const { return mkpayload::Key(name, v_.names); }

    Outcome DigestOf(const SourceFile& f, uint8_t (&out)[se::kSha256Size]) {
        const auto cached = digests_.find(&f);
        if (cached == digests_.end()) {
            if (Outcome o = DigestFile(f, out); !o.ok) return o;
            Digest32 d;
            std::memcpy(d.data(), out, d.size());
            digests_[&f] = d;
        } else {
            std::memcpy(out, cached->second.data(), se::kSha256Size);
        }
        return {};
    }

    // Adds each content among `files` once (the oldest version's file for it, at its name),
    // hashed, leaving out the new file's own content at its own name (`newFile`, when given).
    Outcome AddContents(const std::vector<const SourceFile*>& files, const SourceFile* newFile,
                        const uint8_t* newSha, std::vector<Base>* out) {
        for (const SourceFile* f : files) {
            if (f == nullptr) continue;
            Base b;
            b.file = f;
            b.moved = newFile != nullptr && Key(f->name) != Key(newFile->name);
            if (Outcome o = DigestOf(*f, b.sha); !o.ok) return o;
            const auto same = [&](const SourceFile& g, const uint8_t* sha) {
                return g.size == f->size && std::memcmp(sha, b.sha, se::kSha256Size) == 0;
            };
            if (newFile != nullptr && !b.moved && same(*newFile, newSha)) continue;
            if (std::any_of(out->begin(), out->end(), [&](const Base& o) {
                    return same(*o.file, o.sha) && Key(o.file->name) == Key(f->name);
                })) {
                continue;
            }
            out->push_back(std::move(b));
        }
        return {};
    }

    // The file of old version `version` that a new file `f` (not there under its name) was: one
    // of the same content, else one of the same file name in another folder and of a size not
    // more than twice or half its own; one the new version no longer has first. Null if none.
    Outcome FindMoved(size_t version, const SourceFile& f, const uint8_t* sha,
                      const SourceFile** found) {
        *found = nullptr;
        if (byName_.empty()) IndexOldFiles();
        const SourceFile* best = nullptr;
        int bestRank = 0;
        const auto consider = [&](const SourceFile& old, int rank) {
            if (newKeys_.count(Key(old.name)) == 0) ++rank;  // moved, not copied
            if (rank > bestRank) {
                best = &old;
                bestRank = rank;
            }
        };
        for (const SourceFile* old : bySize_[version][f.size]) {
            uint8_t d[se::kSha256Size];
            if (Outcome o = DigestOf(*old, d); !o.ok) return o;
            if (std::memcmp(d, sha, se::kSha256Size) == 0) consider(*old, 4);
        }
        for (const SourceFile* old : byName_[version][FileNameOf(f.name)]) {
            if (old->size <= 2 * f.size && f.size <= 2 * old->size) consider(*old, 2);
        }
        *found = best;
        return {};
    }

    // Each old version's files by size and by file name (the last part of the name).
    void IndexOldFiles() {
        byName_.resize(v_.oldFiles.size());
        bySize_.resize(v_.oldFiles.size());
        for (size_t version = 0; version < v_.oldFiles.size(); ++version) {
            for (const SourceFile& old : v_.oldFiles[version]) {
                byName_[version][FileNameOf(old.name)].push_back(&old);
                bySize_[version][old.size].push_back(&old);
            }
        }
    }

    std::string FileNameOf(const std::string& name) const {
        const size_t slash = name.rfind('\\');
        return Key(slash == std::string::npos ? name : name.substr(slash + 1));
    }

    // A file of the new version: left out when every old version has it as it is; else a delta
    // from each content the old versions had under its name or, in a version without it, from
    // the file it was there under another name; whole when a version has neither (or a delta
    // would not be smaller).
    Outcome PlanNewFile(const SourceFile& f, std::vector<Planned>* plan, DiffStats* counted) {
        Planned p;
        p.name = f.name;
        p.file = &f;
        const auto found = before_.find(Key(f.name));
        p.added = found == before_.end();
        if (Outcome o = DigestFile(f, p.newSha); !o.ok) return o;
        std::vector<const SourceFile*> sources(v_.oldFiles.size(), nullptr);
        bool everyVersion = true;
        for (size_t version = 0; version < sources.size(); ++version) {
            if (!p.added) sources[version] = found->second.in[version];
            if (sources[version] == nullptr) {
                if (Outcome o = FindMoved(version, f, p.newSha, &sources[version]); !o.ok) return o;
            }
            everyVersion = everyVersion && sources[version] != nullptr;
        }
        if (everyVersion) {
            if (Outcome o = AddContents(sources, &f, p.newSha, &p.bases); !o.ok) return o;
            if (p.bases.empty()) {
                ++counted->unchanged;
                return {};
            }
            // Its deltas are made with every other file's, in parallel.
        }
        plan->push_back(std::move(p));
        return {};
    }

    // A name the new version no longer has: deleted where it is one of the old versions'
    // contents.
    Outcome PlanDeletion(const OldName& old, std::vector<Planned>* plan) {
        Planned p;
        const SourceFile& newest = *old.in[old.newest];
        p.name = newest.name;
        if (Outcome o = AddContents(old.in, nullptr, nullptr, &p.bases); !o.ok) return o;
        p.kind = p.bases.size() == 1 ? se::EntryKind::kDeletion : se::EntryKind::kDeletions;
        p.foldersGone = FoldersGone(newDir_, Relative(newest, oldDirs_[old.newest]));
        plan->push_back(std::move(p));
        return {};
    }

    // A base entry for each file a delta reads at another name that no entry names yet (a file
    // copied, whose old name stays as it is).
    void AddReadFiles(std::vector<Planned>* plan) {
        std::set<std::string> named;
        for (const Planned& p : *plan) named.insert(Key(p.name));
        std::vector<Planned> read;
        for (const Planned& p : *plan) {
            for (const Base& b : p.bases) {
                if (!b.moved || !named.insert(Key(b.file->name)).second) continue;
                Planned r;
                r.kind = se::EntryKind::kBase;
                r.name = b.file->name;
                read.push_back(std::move(r));
            }
        }
        for (Planned& r : read) plan->push_back(std::move(r));
    }

    const Versions& v_;
    const std::vector<std::string>& oldDirs_;
    const std::string& newDir_;
    const DiffOptions& options_;
    std::map<std::string, OldName> before_;
    std::set<std::string> newKeys_;
    std::map<const SourceFile*, Digest32> digests_;
    std::vector<std::map<std::string, std::vector<const SourceFile*>>> byName_;
    std::vector<std::map<uint64_t, std::vector<const SourceFile*>>> bySize_;
};

std::string DeltaReport(const Planned& p, bool fallbackWhole, const std::string& codepage) {
    std::string from, deltas;
    for (const Base& b : p.bases) {
        from += (from.empty() ? "" : " or ") + Bytes(b.file->size) +
                (b.moved ? " (" + NameAsUtf8(b.file->name, codepage) + ")" : "");
        deltas += (deltas.empty() ? "" : " + ") + std::to_string(b.delta.size());
    }
    return from + " -> " + Bytes(p.file->size) + (p.bases.size() == 1 ? ", delta " : ", deltas ") +
           deltas + " bytes" + (fallbackWhole ? ", whole file too" : "");
}

// Each entry's stored size, counted and told; the patch must stay below the merge data file's
// 4 GiB.
Outcome SizeEntries(std::vector<Planned>& plan, const std::string& output,
                    const std::string& codepage, const DiffOptions& options, DiffStats* counted) {
    uint64_t total = uint64_t{se::kMergeHeaderSize} + uint64_t{se::kMergeEntrySize} * plan.size();
    for (Planned& p : plan) {
        const auto told = [&] { return NameAsUtf8(p.name, codepage); };
        const uint32_t head = se::PatchHeadSize(p.kind, static_cast<uint32_t>(p.bases.size()));
        switch (p.kind) {
            case se::EntryKind::kWhole:
                p.dataSize = p.file->size;
                ++counted->whole;
                counted->bytesIn += p.file->size;
                if (options.report) {
                    options.report((p.added ? "new     " : "whole   ") + told() + "  " +
                                   Bytes(p.file->size));
                }
                break;
            case se::EntryKind::kDelta:
            case se::EntryKind::kDeltas:
            case se::EntryKind::kKindedDeltas:
                p.dataSize = head + (options.fallbackWhole ? p.file->size : 0);
                for (const Base& b : p.bases) p.dataSize += b.delta.size();
                ++counted->deltas;
                counted->bytesIn += p.file->size;
                if (options.report) {
                    options.report("delta   " + told() + "  " +
                                   DeltaReport(p, options.fallbackWhole, codepage));
                }
                break;
            case se::EntryKind::kDeletion:
            case se::EntryKind::kDeletions:
                p.dataSize = head;
                ++counted->deletions;
                if (options.report) options.report("delete  " + told());
                break;
            case se::EntryKind::kBase:
                p.dataSize = 0;
                if (options.report) options.report("read    " + told() + "  (left as it is)");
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
// (the folders every old version has need no warning), names as the team reads them.
void AddDiffWarnings(const Versions& v, const std::vector<Planned>& plan,
                     const DiffOptions& options, std::vector<std::string>* warnings) {
    for (const std::string& l : v.leftOut) warnings->push_back(l);
    std::vector<std::string> installed;
    for (const Planned& p : plan) {
        if (p.file != nullptr) installed.push_back(NameAsUtf8(p.name, v.scan.codepage));
    }
    // A folder is there for every player only when every old version has it.
    std::vector<std::string> everywhere;
    for (size_t version = 0; version < v.oldFiles.size(); ++version) {
        std::vector<std::string> names;
        for (const SourceFile& f : v.oldFiles[version]) {
            names.push_back(NameAsUtf8(f.name, v.scan.codepage));
        }
        std::vector<std::string> folders = FoldersNeeded(names);
        std::sort(folders.begin(), folders.end());
        if (version == 0) {
            everywhere = std::move(folders);
            continue;
        }
        std::vector<std::string> both;
        std::set_intersection(everywhere.begin(), everywhere.end(), folders.begin(), folders.end(),
                              std::back_inserter(both));
        everywhere = std::move(both);
    }
    for (std::string& w : PathWarnings(installed, options.pack.foldersCreated, everywhere)) {
        warnings->push_back(std::move(w));
    }
}

// One entry's data: a deletion's head, a delta's head and deltas (and the whole file, when it
// carries it), or the whole file. A read refused is named; an output failure is the output's.
Outcome WriteEntry(ParallelGzipWriter& gz, const Planned& p, bool fallbackWhole,
                   std::vector<char>& buffer, const std::string& output) {
    bool outputFailed = false;
    int outputError = 0;
    std::string refused;
    if (p.kind != se::EntryKind::kWhole && p.kind != se::EntryKind::kBase) {
        const se::PatchHead head = p.Head(fallbackWhole);
        std::vector<uint8_t> bytes(se::PatchHeadSize(p.kind, head.baseCount));
        se::StorePatchHead(head, bytes.data());
        outputFailed = !gz.Write(bytes.data(), bytes.size());
        for (const Base& b : p.bases) {
            outputFailed = outputFailed || !gz.Write(b.delta.data(), b.delta.size());
        }
        outputError = errno;
    }
    const bool whole = p.kind == se::EntryKind::kWhole || (p.file != nullptr && fallbackWhole);
    if (!outputFailed && whole) {
        refused = WriteFileData(gz, *p.file, buffer, &outputFailed, &outputError);
    }
    if (outputFailed) return OutputFailed(output, outputError);
    if (!refused.empty()) return Outcome::Fail(refused);
    return {};
}

}  // namespace

Outcome Diff(const std::vector<std::string>& oldDirs, const std::string& newDir,
             const std::string& output, const DiffOptions& options,
             std::vector<std::string>* warnings, DiffStats* stats) {
    Versions v;
    if (Outcome o = ScanVersions(oldDirs, newDir, output, options, &v); !o.ok) return o;
    DiffStats counted;
    std::vector<Planned> plan;
    Planner planner(v, oldDirs, newDir, options);
    if (Outcome o = planner.Plan(&plan, &counted); !o.ok) return o;
    if (Outcome o = SizeEntries(plan, output, v.scan.codepage, options, &counted); !o.ok) return o;
    if (warnings != nullptr) AddDiffWarnings(v, plan, options, warnings);

    // The versions: the new one, and each one the patch is made from.
    se::PayloadVersions versions;
    versions.version = FolderVersion(newDir, options.pack.markerName);
    versions.patch = true;
    for (const std::string& dir : oldDirs) {
        const std::string base = FolderVersion(dir, options.pack.markerName);
        if (!base.empty() &&
            std::find(versions.bases.begin(), versions.bases.end(), base) == versions.bases.end()) {
            versions.bases.push_back(base);
        }
    }
    PayloadFile out(output, options.pack.level, options.pack.threads, v.scan.codepage, versions);
    if (!out.ok()) return OutputFailed(output, errno);
    ParallelGzipWriter& gz = out.gz();
    if (!WriteTable(gz, plan)) return out.Fail(OutputFailed(output, errno));
    std::vector<char> buffer(1 << 20);
    for (const Planned& p : plan) {
        if (Outcome o = WriteEntry(gz, p, options.fallbackWhole, buffer, output); !o.ok) {
            return out.Fail(o);
        }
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
