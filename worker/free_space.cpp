// The room a run needs, checked before anything is written: a run that would fill a disk half way
// through is refused at once, with the amount and the place, instead of failing after gigabytes.
//
// On the temporary folder's disk: the temporary copies, and for a patch the merge data file
// beside them (at least as large: the payload is unpacked into it first); a payload of whole
// files is read where it lies, as a stream. On the game's disk: every new file beside the old one
// until the commit, at most the merge data file's size. The merge data file's size is the gzip
// trailer's ISIZE (its length modulo 4 GiB, exact below the 4 GiB the format allows); a payload
// that is not gzip is its own merge data file. Where both folders are on one disk the two needs add
// up. The writes are still checked one by one: another program can fill a disk after this check.
#include <cstring>

#include "base/bounded_format.h"
#include "payload/gzip_format.h"
#include "worker/worker_state.h"

namespace se {

SpaceNeeded SpaceNeededFor(const void* payload, DWORD payloadSize) {
    const auto* bytes = static_cast<const uint8_t*>(payload);
    uint8_t head[kGzipHeaderSize] = {}, trailer[kGzipTrailerSize] = {};
    if (payloadSize >= kGzipHeaderSize + kGzipTrailerSize) {
        std::memcpy(head, bytes, sizeof head);
        std::memcpy(trailer, bytes + payloadSize - sizeof trailer, sizeof trailer);
    }
    MemoryCursor cursor{bytes, payloadSize};
    return SpaceNeededFor(head, trailer, payloadSize, StartsAsPatch(MemorySource(&cursor)));
}

SpaceNeeded SpaceNeededFor(const uint8_t (&head)[kGzipHeaderSize],
                           const uint8_t (&trailer)[kGzipTrailerSize], DWORD payloadSize,
                           bool patch) {
    uint64_t merge = payloadSize;
    if (payloadSize >= kGzipHeaderSize + kGzipTrailerSize && StartsAsGzip(head, sizeof head)) {
        merge = TrailerLength(trailer + sizeof trailer);
    }
    SpaceNeeded need;
    need.temporary = patch ? 2 * merge : merge;
    need.game = merge;
    return need;
}

namespace {

// The disk a folder is on, as the root of its volume; empty when it cannot be told.
void VolumeOf(const char* folder, char (&volume)[kPathCapacity]) {
    std::memset(volume, 0, sizeof volume);
    if (!GetVolumePathNameA(folder, volume, kPathCapacity)) volume[0] = '\0';
}

// False (after the box) when the folder's disk has fewer than `bytes` free for this user. A disk
// whose free space cannot be read is not refused here.
bool HasRoom(WorkerState& w, const char* folder, uint64_t bytes) {
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExA(folder, &available, &total, &free)) return true;
    if (available.QuadPart >= bytes) return true;
    char text[2 * kPathCapacity + 128];
    const unsigned long megabytes = static_cast<unsigned long>((bytes + (1u << 20) - 1) >> 20);
    char size[24];
    (void)SE_FORMAT(size, "%lu", megabytes);
    (void)w.profile().Fill(text, kTextNoDiskSpace, {size, folder});
    ShowFailure(w, text);
    return false;
}

}  // namespace

bool CheckFreeSpace(WorkerState& w) {
    const UpdateBeingRead& u = w.update;
    if (u.payload != nullptr) return CheckRoomFor(w, SpaceNeededFor(u.payload, u.payloadSize));
    uint8_t head[kGzipHeaderSize] = {}, trailer[kGzipTrailerSize] = {};
    if (u.payloadSize >= sizeof head + sizeof trailer &&
        (!ReadOwnFile(u, 0, head, sizeof head) ||
         !ReadOwnFile(u, u.payloadSize - sizeof trailer, trailer, sizeof trailer))) {
        ShowFailure(w, kTextNoResource);
        return false;
    }
    // Read before the payload's digest is checked: what it tells sizes this check only.
    PayloadCursor cursor;
    const bool patch = StartsAsPatch(PayloadSource(u, &cursor));
    return CheckRoomFor(w, SpaceNeededFor(head, trailer, u.payloadSize, patch));
}

bool CheckRoomFor(WorkerState& w, const SpaceNeeded& need) {
    char temp[kPathCapacity] = {};
    GetTempPathA(kPathCapacity, temp);
    const char* game = w.place.installDirectory;
    char tempVolume[kPathCapacity], gameVolume[kPathCapacity];
    VolumeOf(temp, tempVolume);
    VolumeOf(game, gameVolume);
    if (tempVolume[0] != '\0' && lstrcmpiA(tempVolume, gameVolume) == 0) {
        return HasRoom(w, game, need.temporary + need.game);
    }
    return HasRoom(w, temp, need.temporary) && HasRoom(w, game, need.game);
}

}  // namespace se
