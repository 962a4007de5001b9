/*
 * Turns a source of compressed bytes into output, one block per Read. Read loops over the current
 * mode: the look step decides, at the start and after each member, what comes next, while the copy
 * and inflate steps move bytes from the shared input buffer to the caller's block. Each step calls
 * Fill first to have input. Once a step records the end or a fault, the mode stays done and later
 * reads answer from the stored status.
 */
#include "payload/gzip_reader.h"

#include <cstring>
#include <new>

#include "payload/gzip_format.h"

namespace se {

namespace {

long ReadStream(void* context, unsigned char* into, unsigned size) {
    auto* file = static_cast<std::FILE*>(context);
    const size_t got = std::fread(into, 1, size, file);
    // A stream error after some bytes is held back: those bytes go out first, and only a read that
    // gets nothing reports -1.
    return got == 0 && std::ferror(file) ? -1 : static_cast<long>(got);
}

long ReadMemory(void* context, unsigned char* into, unsigned size) {
    auto& cursor = *static_cast<MemoryCursor*>(context);
    const size_t n = size < cursor.left ? size : cursor.left;
    std::memcpy(into, cursor.at, n);
    cursor.at += n;
    cursor.left -= n;
    return static_cast<long>(n);
}

}  // namespace

GzipSource StreamSource(std::FILE* file) {
    GzipSource source;
    source.read = &ReadStream;
    source.context = file;
    return source;
}

GzipSource MemorySource(MemoryCursor* cursor) {
    GzipSource source;
    source.read = &ReadMemory;
    source.context = cursor;
    return source;
}

GzipReader::GzipReader(GzipSource input, unsigned bufferSize)
    : input_(input), heap_(new (std::nothrow) unsigned char[bufferSize]) {
    buffer_ = heap_ ? heap_.get() : fallback_;
    capacity_ = heap_ ? bufferSize : static_cast<unsigned>(sizeof fallback_);
    next_ = buffer_;
}

GzipReader::~GzipReader() {
    if (inflating_) inflateEnd(&strm_);
}

bool GzipReader::Fill(unsigned want) {
    // True does not promise `want` bytes: at the file's end fewer, even none, may be there, so
    // callers look at have_ afterwards.
    if (have_ >= want || fileEnded_) return true;
    if (have_ > 0 && next_ != buffer_) std::memmove(buffer_, next_, have_);
    next_ = buffer_;
    while (have_ < want && !fileEnded_) {
        const long got = input_.read(input_.context, buffer_ + have_, capacity_ - have_);
        if (got < 0) return false;
        have_ += static_cast<unsigned>(got);
        if (got == 0) fileEnded_ = true;
    }
    return true;
}

GzipReader::Status GzipReader::Fail(const char* fault) {
    fault_ = fault;
    mode_ = Mode::kDone;
    return last_ = kDamaged;
}

GzipReader::Status GzipReader::Ended() {
    mode_ = Mode::kDone;
    return last_ = kEnd;
}

bool GzipReader::Look() {
    // Two bytes tell a member; a file of one byte is no gzip.
    if (!Fill(2)) {
        Fail("read error");
        return false;
    }
    if (StartsAsGzip(next_, have_)) {
        // 15 + 16 asks zlib for its largest window and the gzip wrapper, so inflate itself parses
        // the header and checks the trailer's CRC and length. A further member reuses the stream
        // already set up, since a second init would leak the first one's memory.
        const int started = inflating_ ? inflateReset(&strm_) : inflateInit2(&strm_, 15 + 16);
        if (started != Z_OK) {
            Fail("out of memory");
            return false;
        }
        inflating_ = true;
        sawMember_ = true;
        mode_ = Mode::kMember;
    } else if (have_ == 0 || sawMember_) {
        // The end, or bytes after the last member: they end the data.
        Ended();
        return false;
    } else {
        mode_ = Mode::kCopy;  // not gzip at all: handed out as it is
    }
    return true;
}

bool GzipReader::CopyPlain(unsigned char* block, unsigned size, unsigned* produced) {
    if (!Fill(1)) {
        Fail("read error");
        return false;
    }
    if (have_ == 0) {
        Ended();
        return false;
    }
    const unsigned n = have_ < size - *produced ? have_ : size - *produced;
    std::memcpy(block + *produced, next_, n);
    *produced += n;
    next_ += n;
    have_ -= n;
    return true;
}

bool GzipReader::InflateMember(unsigned char* block, unsigned size, unsigned* produced) {
    if (!Fill(1)) {
        Fail("read error");
        return false;
    }
    // With the file at its end inflate still hands out what it holds; once it has nothing more
    // the member is cut off.
    const unsigned before = *produced;
    // Set again on each call, because Fill may have moved the unread bytes and the caller's block
    // changes.
    strm_.next_in = next_;
    strm_.avail_in = have_;
    strm_.next_out = block + *produced;
    strm_.avail_out = size - *produced;
    // Z_BUF_ERROR only means that no progress was possible this time, so it is no fault below
    // unless the input has ended too.
    const int result = inflate(&strm_, Z_NO_FLUSH);
    *produced = size - strm_.avail_out;
    next_ = strm_.next_in;
    have_ = strm_.avail_in;
    if (result == Z_STREAM_END) {
        mode_ = Mode::kLook;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
        Fail(strm_.msg != nullptr ? strm_.msg : "damaged data");
        return false;
    } else if (have_ == 0 && fileEnded_ && *produced == before) {
        Fail("unexpected end of file");
        return false;
    }
    return true;
}

GzipReader::Status GzipReader::Read(unsigned char* block, unsigned size, unsigned* produced) {
    *produced = 0;
    while (*produced < size) {
        bool more = false;
        switch (mode_) {
            case Mode::kDone:
                return last_;
            case Mode::kLook:
                more = Look();
                break;
            case Mode::kCopy:
                more = CopyPlain(block, size, produced);
                break;
            case Mode::kMember:
                more = InflateMember(block, size, produced);
                break;
        }
        // kEnd can come with bytes: 60 left for a block of 100 give kEnd and 60 produced. A block
        // filled exactly gives kMore, and the next call kEnd with none.
        if (!more) return last_;
    }
    return kMore;
}

}  // namespace se
