// The payload read as a stream where it lies. A payload of whole files is never unpacked into a
// file of its own: its header is read at the decompression, its record table at the load, and
// each entry's data goes from the inflater straight into its temporary copy; the rest of the
// stream is read to its end (its gzip checks) before anything goes into the game.
#include <cstring>
#include <new>

#include "payload/decompress.h"
#include "payload/diff_format.h"
#include "worker/worker_state.h"

namespace se {
namespace {

long ReadPayloadInOwnFile(void* context, unsigned char* into, unsigned size) {
    PayloadCursor& cursor = *static_cast<PayloadCursor*>(context);
    const uint64_t left = cursor.update->payloadSize - cursor.at;
    const DWORD part = static_cast<DWORD>(size < left ? size : left);
    if (part > 0 && !ReadOwnFile(*cursor.update, cursor.at, into, part)) return -1;
    cursor.at += part;
    return static_cast<long>(part);
}

// Reads up to `size` bytes of `reader` into `into`, `*got` of them; kDone when all came.
StreamRead ReadFully(GzipReader& reader, uint8_t* into, uint32_t size, uint32_t* got) {
    *got = 0;
    while (*got < size) {
        unsigned produced = 0;
        const GzipReader::Status status = reader.Read(into + *got, size - *got, &produced);
        *got += produced;
        if (status == GzipReader::kDamaged) return StreamRead::kDamaged;
        if (status == GzipReader::kEnd && *got < size) return StreamRead::kEnded;
    }
    return StreamRead::kDone;
}

}  // namespace

GzipSource PayloadSource(const UpdateBeingRead& u, PayloadCursor* cursor) {
    cursor->update = &u;
    cursor->at = 0;
    cursor->memory = MemoryCursor{static_cast<const unsigned char*>(u.payload),
                                  u.payload != nullptr ? u.payloadSize : 0};
    if (u.payload != nullptr) return MemorySource(&cursor->memory);
    GzipSource source;
    source.read = &ReadPayloadInOwnFile;
    source.context = cursor;
    return source;
}

bool StartsAsPatch(GzipSource payload) {
    GzipReader reader(payload, kReadBufferSize);
    uint8_t bytes[kMergeHeaderSize];
    uint32_t got = 0;
    return ReadFully(reader, bytes, sizeof bytes, &got) == StreamRead::kDone &&
           IsPatchPayload(ReadMergeHeader(bytes));
}

PayloadStart StartPayloadStream(WorkerState& w) {
    UpdateBeingRead& u = w.update;
    u.stream.reset(new (std::nothrow)
                       GzipReader(PayloadSource(u, &u.streamCursor), kReadBufferSize));
    if (!u.stream) return PayloadStart::kNoMemory;
    uint8_t bytes[kMergeHeaderSize] = {};
    uint32_t got = 0;
    const StreamRead read = ReadFully(*u.stream, bytes, sizeof bytes, &got);
    if (read == StreamRead::kDamaged) {
        u.stream.reset();
        return PayloadStart::kDamaged;
    }
    u.header = ReadMergeHeader(bytes);
    if (read == StreamRead::kDone && IsPatchPayload(u.header) && !u.patchStreams) {
        u.stream.reset();
        return PayloadStart::kPatch;
    }
    u.streamed = got;
    AddWork(w, got);
    return PayloadStart::kStreamed;
}

StreamRead ReadPayloadStream(WorkerState& w, void* into, uint32_t size) {
    UpdateBeingRead& u = w.update;
    uint32_t got = 0;
    const StreamRead read = ReadFully(*u.stream, static_cast<uint8_t*>(into), size, &got);
    u.streamed += got;
    // Never more than a merge data file can hold.
    return u.streamed > kMaxMergeFileSize ? StreamRead::kDamaged : read;
}

StreamRead CopyStreamData(WorkerState& w, uint32_t size) {
    // An entry of whole data: nothing of it read yet.
    EntryStream entry{&w, nullptr, 0};
    return entry.CopyTo(size);
}

StreamRead SkipStreamData(WorkerState& w, uint64_t size) {
    uint8_t* block = LocalAs<uint8_t>(w.update.block);
    CloseWatch close{&w, kLongStepReport};
    for (uint64_t done = 0; done < size;) {
        if (close.Look(done)) return StreamRead::kClosed;
        const uint32_t part =
            size - done < kCopyBlockSize ? static_cast<uint32_t>(size - done) : kCopyBlockSize;
        const StreamRead read = ReadPayloadStream(w, block, part);
        if (read != StreamRead::kDone) return read;
        done += part;
        AddWork(w, part);
    }
    return StreamRead::kDone;
}

ProfileField StreamFailureText(StreamRead read) {
    return read == StreamRead::kDamaged ? kTextDecompress : kTextWriteEntry;
}

StreamRead EntryStream::SkipTo(uint64_t offset) {
    if (offset < at) return StreamRead::kDamaged;
    const uint64_t fromHead = offset < headLength ? offset : headLength;
    const uint64_t skip = offset - (at > fromHead ? at : fromHead);
    at = offset;
    return skip == 0 ? StreamRead::kDone : SkipStreamData(*w, skip);
}

StreamRead EntryStream::Read(void* into, uint32_t size) {
    auto* out = static_cast<uint8_t*>(into);
    if (at < headLength) {
        const uint32_t part =
            headLength - at < size ? static_cast<uint32_t>(headLength - at) : size;
        std::memcpy(out, head + at, part);
        at += part;
        out += part;
        size -= part;
    }
    if (size == 0) return StreamRead::kDone;
    const StreamRead read = ReadPayloadStream(*w, out, size);
    at += size;
    return read;
}

StreamRead EntryStream::CopyTo(uint32_t size) {
    uint8_t* block = LocalAs<uint8_t>(w->update.block);
    // Heard between any two blocks; the hooks hear of it only for a long one.
    CloseWatch close{w, kLongStepReport};
    for (uint32_t done = 0; done < size;) {
        if (close.Look(done)) return StreamRead::kClosed;
        const DWORD part = size - done < kCopyBlockSize ? size - done : kCopyBlockSize;
        const StreamRead read = Read(block, part);
        if (read != StreamRead::kDone) return read;
        DWORD written = 0;
        if (!WriteFile(w->temp.openFile.get(), block, part, &written, nullptr) || written != part) {
            return StreamRead::kWriteFailed;
        }
        done += part;
        // Unpacked and written.
        AddWork(*w, 2 * uint64_t{part});
    }
    return StreamRead::kDone;
}

StreamRead FinishPayloadStream(WorkerState& w) {
    UpdateBeingRead& u = w.update;
    uint8_t* block = LocalAs<uint8_t>(u.block);
    // Heard between any two blocks; the hooks hear of it only for a long one.
    CloseWatch close{&w, kLongStepReport};
    StreamRead read = StreamRead::kDone;
    // Bytes after the last entry's data are never used, but the stream's checks cover them.
    for (uint64_t done = 0; read == StreamRead::kDone; done += kCopyBlockSize) {
        if (close.Look(done)) return StreamRead::kClosed;
        const uint64_t before = u.streamed;
        read = ReadPayloadStream(w, block, kCopyBlockSize);
        AddWork(w, u.streamed - before);
    }
    if (read != StreamRead::kEnded) return StreamRead::kDamaged;
    u.stream.reset();
    u.ownFile.reset();
    return StreamRead::kDone;
}

}  // namespace se
