// Reads a payload as zlib's gzip file reader accepts it, in blocks: one gzip member or several
// joined, bytes after the last member ignored, and data that does not start as gzip handed out
// unchanged. Unlike that reader it never takes a member cut off where its output window happens
// to fill for a whole one: a member ends at its trailer or the data is damaged.
// Portable: zlib's inflate and the C runtime's streams, nothing of Win32.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace se {

// Where the compressed bytes come from: `read` puts up to `size` of the next bytes into `into`
// and answers how many (0 at the end) or -1 for a read error.
struct GzipSource {
    long (*read)(void* context, unsigned char* into, unsigned size) = nullptr;
    void* context = nullptr;
};

// A source over bytes in memory; `cursor` (the bytes not read yet) lives as long as the source.
struct MemoryCursor {
    const unsigned char* at;
    size_t left;
};
[[nodiscard]] GzipSource MemorySource(MemoryCursor* cursor);
// A source over a C stream opened for reading, in binary.
[[nodiscard]] GzipSource StreamSource(std::FILE* file);

class GzipReader {
  public:
    enum Status {
        kMore,     // the block is full; there may be more
        kEnd,      // the data ended where it may end: what was handed out is all of it
        kDamaged,  // bad data, a bad trailer, a cut-off member, a read error or no memory
    };

    // Reads `input` through a buffer of `bufferSize` bytes.
    GzipReader(GzipSource input, unsigned bufferSize);
    // The same from a C stream (opened for reading, in binary).
    GzipReader(std::FILE* input, unsigned bufferSize)
        : GzipReader(StreamSource(input), bufferSize) {}
    ~GzipReader();
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Hands out up to `size` bytes of output into `block`, `*produced` of them, and says whether
    // more may follow. After kEnd or kDamaged every call answers the same with nothing.
    Status Read(unsigned char* block, unsigned size, unsigned* produced);

    // zlib's text for the fault once Read said kDamaged ("incorrect data check"...).
    const char* Fault() const { return fault_; }

  private:
    enum class Mode { kLook, kMember, kCopy, kDone };
    // Keeps what is left at the front of the buffer and reads on until `want` bytes are there or
    // the file has ended. False on a read error.
    bool Fill(unsigned want);
    Status Fail(const char* fault);
    Status Ended();  // the data's end: kEnd from now on
    // The steps of Read, by mode; false when Read returns last_ at once.
    bool Look();
    bool CopyPlain(unsigned char* block, unsigned size, unsigned* produced);
    bool InflateMember(unsigned char* block, unsigned size, unsigned* produced);

    GzipSource input_;
    std::unique_ptr<unsigned char[]> heap_;
    unsigned char fallback_[1024];  // where the buffer could not be had: slower, still right
    unsigned char* buffer_;
    unsigned capacity_;
    unsigned char* next_;
    unsigned have_ = 0;
    bool fileEnded_ = false;
    bool sawMember_ = false;
    bool inflating_ = false;  // strm_ was set up
    Mode mode_ = Mode::kLook;
    Status last_ = kMore;
    const char* fault_ = "";
    z_stream strm_{};
};

}  // namespace se
