#include "tools/mkpayload/parallel_gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "payload/gzip_format.h"

namespace mkpayload {
namespace {

struct Block {
    uint64_t index = 0;
    bool last = false;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    uint32_t crc = 0;
    bool ok = true;
};

// The bit at which the deflate stream's last block begins, and the number of bits the stream
// takes; false when the data is not one complete raw deflate stream. Walks the blocks with
// zlib's inflate, stopping at each block boundary (as zlib's gzappend example does).
bool FindLastBlock(const std::vector<uint8_t>& deflated, uint64_t* lastHeaderBit,
                   uint64_t* endBit) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    std::vector<uint8_t> scratch(64 << 10);
    uint64_t header = 0;  // the first block begins at bit 0
    uint64_t end = 0;
    int ret = Z_OK;
    bool ok = true;
    while (ret != Z_STREAM_END) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        ret = inflate(&z, Z_BLOCK);
        if (ret != Z_OK && ret != Z_STREAM_END) {  // Z_BUF_ERROR: the input ended too soon
            ok = false;
            break;
        }
        // After an end-of-block code: the next block's header begins here, or, after the last
        // block, the stream ends here. (Only these returns tell the unused bits of the last byte
        // read; the one with Z_STREAM_END does not.)
        if ((z.data_type & 128) != 0) {
            const uint64_t here = uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
            if ((z.data_type & 64) == 0) {
                header = here;
            } else {
                end = here;
            }
        }
    }
    if (ok) {
        *lastHeaderBit = header;
        *endBit = end;
    }
    inflateEnd(&z);
    return ok && z.avail_in == 0;
}

void Compress(Block& b, libdeflate_compressor* compressor) {
    b.crc = static_cast<uint32_t>(crc32(0L, b.input.data(), static_cast<uInt>(b.input.size())));
    b.output.resize(libdeflate_deflate_compress_bound(compressor, b.input.size()) + 8);
    const size_t n = libdeflate_deflate_compress(compressor, b.input.data(), b.input.size(),
                                                 b.output.data(), b.output.size());
    if (n == 0) {
        b.ok = false;
        return;
    }
    b.output.resize(n);
    if (b.last) return;
    // Not the end of the stream: the last deflate block becomes non-final, and an empty stored
    // block (BFINAL 0, BTYPE 00, then LEN 0 and NLEN 0xFFFF on the next byte boundary) ends the
    // block on a byte boundary, where the next one begins.
    uint64_t lastHeader = 0, end = 0;
    if (!FindLastBlock(b.output, &lastHeader, &end)) {
        b.ok = false;
        return;
    }
    b.output[lastHeader / 8] &= static_cast<uint8_t>(~(1u << (lastHeader % 8)));
    b.output.resize((end + 3 + 7) / 8, 0);  // three zero bits, then zero padding to the byte
    for (uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) b.output.push_back(byte);
}

}  // namespace

struct ParallelGzipWriter::State {
    std::FILE* out;
    int level;
    size_t blockSize;
    unsigned threadCount;
    std::vector<std::thread> threads;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Block>> waiting;       // to compress
    std::map<uint64_t, std::unique_ptr<Block>> done;  // compressed, by index
    bool stopping = false;

    std::unique_ptr<Block> current;  // being filled by Write
    uint64_t nextIndex = 0;          // the index the next full block gets
    uint64_t nextToWrite = 0;
    uint32_t crc = 0;
    uint64_t length = 0;
    bool ok = true;

    void Work() {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
        for (;;) {
            std::unique_ptr<Block> b;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stopping || !waiting.empty(); });
                if (waiting.empty()) break;
                b = std::move(waiting.front());
                waiting.pop_front();
            }
            if (compressor == nullptr) {
                b->ok = false;
            } else {
                Compress(*b, compressor);
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                done.emplace(b->index, std::move(b));
            }
            changed.notify_all();
        }
        libdeflate_free_compressor(compressor);
    }

    // Writes the compressed blocks that are next in order; waits until `upTo` blocks are out
    // (all of them when upTo is nextIndex), or only until fewer than `inFlight` are pending.
    void WriteReady(uint64_t upTo) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            auto it = done.find(nextToWrite);
            if (it != done.end()) {
                std::unique_ptr<Block> b = std::move(it->second);
                done.erase(it);
                lock.unlock();
                if (!b->ok ||
                    std::fwrite(b->output.data(), 1, b->output.size(), out) != b->output.size()) {
                    ok = false;
                }
                crc = static_cast<uint32_t>(
                    crc32_combine(crc, b->crc, static_cast<z_off_t>(b->input.size())));
                length += b->input.size();
                ++nextToWrite;
                lock.lock();
                continue;
            }
            if (nextToWrite >= upTo) return;
            changed.wait(lock);
        }
    }

    void Submit(bool last) {
        current->index = nextIndex++;
        current->last = last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.push_back(std::move(current));
        }
        changed.notify_all();
        // Bounded memory: at most two blocks per thread in flight.
        const uint64_t inFlight = 2ull * threadCount;
        if (nextIndex > inFlight) WriteReady(nextIndex - inFlight);
        current = std::make_unique<Block>();
        current->input.reserve(blockSize);
    }
};

ParallelGzipWriter::ParallelGzipWriter(std::FILE* out, int level, unsigned threads,
                                       size_t blockSize, const std::vector<uint8_t>& extra)
    : s_(std::make_unique<State>()) {
    s_->out = out;
    s_->level = level;
    s_->blockSize = blockSize;
    s_->threadCount = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    s_->current = std::make_unique<Block>();
    s_->current->input.reserve(blockSize);
    // The fixed header of zlib's gzip writer: no name, no time (MTIME 0), OS 11 (NTFS); the
    // extra field (FEXTRA) when there is one.
    const uint8_t xfl = level >= 9 ? 2 : level == 1 ? 4 : 0;
    const uint8_t flags = extra.empty() ? 0 : se::kGzipFlagExtra;
    std::vector<uint8_t> header = {
        se::kGzipMagic0, se::kGzipMagic1, se::kGzipDeflate, flags, 0, 0, 0, 0, xfl, 11};
    if (!extra.empty()) {
        header.push_back(static_cast<uint8_t>(extra.size()));
        header.push_back(static_cast<uint8_t>(extra.size() >> 8));
        header.insert(header.end(), extra.begin(), extra.end());
    }
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) s_->ok = false;
    for (unsigned i = 0; i < s_->threadCount; ++i) s_->threads.emplace_back([this] { s_->Work(); });
}

ParallelGzipWriter::~ParallelGzipWriter() {
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->stopping = true;
        s_->waiting.clear();
    }
    s_->changed.notify_all();
    for (std::thread& t : s_->threads) t.join();
}

bool ParallelGzipWriter::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0 && s_->ok) {
        Block& b = *s_->current;
        const size_t take = std::min(size, s_->blockSize - b.input.size());
        b.input.insert(b.input.end(), p, p + take);
        p += take;
        size -= take;
        if (b.input.size() == s_->blockSize) s_->Submit(false);
    }
    return s_->ok;
}

bool ParallelGzipWriter::Finish() {
    // The block being filled ends the stream; when the input filled its last block exactly, an
    // empty final block does.
    s_->Submit(true);
    s_->WriteReady(s_->nextIndex);
    uint8_t trailer[se::kGzipTrailerSize];
    for (int i = 0; i < 4; ++i) trailer[i] = static_cast<uint8_t>(s_->crc >> (8 * i));
    for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<uint8_t>(s_->length >> (8 * i));
    if (std::fwrite(trailer, 1, sizeof trailer, s_->out) != sizeof trailer) s_->ok = false;
    return s_->ok;
}

}  // namespace mkpayload
