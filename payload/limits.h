// What the installer and mkpayload must agree on, told once. Win32-free, so the host tools
// compile it too; the resource compiler reads the #defines (the payload's type and id).
#pragma once

#define SE_ID_PAYLOAD 2000     // the payload resource's id...
#define SE_PAYLOAD_TYPE SETUP  // ...and its type: an identifier in the resource script
#define SE_STRINGIZE_(x) #x
#define SE_STRINGIZE(x) SE_STRINGIZE_(x)
#define SE_PAYLOAD_TYPE_NAME SE_STRINGIZE(SE_PAYLOAD_TYPE)  // "SETUP" in the code
// The file's record (kFileRecordResourceId below), of the payload's type.
#define SE_ID_FILE_RECORD 2001
// What the installer reads of the game at start (payload/game_profile_format.h).
#define SE_ID_GAME_VALUES 2002
#define SE_PROFILE_TYPE PROFILE
// The profile an installer was built with (JSON, UTF-8), when it was built with one, same type.
// Installers of an earlier release carry it as 2001.
#define SE_ID_PROFILE 2003
#define SE_ID_PROFILE_EARLIER 2001

#ifndef RC_INVOKED
#include <cstddef>
#include <cstdint>

namespace se {

constexpr const char* kPayloadResourceType = SE_PAYLOAD_TYPE_NAME;
constexpr uint16_t kPayloadResourceId = SE_ID_PAYLOAD;
constexpr const char* kProfileResourceType = SE_STRINGIZE(SE_PROFILE_TYPE);
constexpr uint16_t kProfileResourceId = SE_ID_PROFILE;
constexpr uint16_t kEarlierProfileResourceId = SE_ID_PROFILE_EARLIER;
constexpr uint16_t kGameValuesResourceId = SE_ID_GAME_VALUES;

// A path in a fixed buffer: MAX_PATH, the terminating NUL included.
constexpr size_t kPathCapacity = 260;
// The longest entry name: it must still fit after the shortest game folder, "C:\", in a path.
constexpr size_t kMaxNameLength = kPathCapacity - 4;
// While a game file is replaced it has a side name: the name, ".~" and eight hexadecimal digits.
constexpr size_t kSideNameLength = 10;
// The largest payload (compressed) an exe carries in its image: Windows loads no executable image
// of 2 GiB or more, and the program with its other resources takes under 16 MiB of it.
constexpr uint64_t kMaxPayloadBytes = (uint64_t{2} << 30) - (uint64_t{16} << 20);
// Above this a payload is carried after the image instead (mkpayload build): a 32-bit process
// must find room for the whole image in one piece of its address space, which a few hundred MiB
// of DLLs and heap already split.
constexpr uint64_t kMaxResourcePayloadBytes = uint64_t{512} << 20;
// A payload carried after the image can have any size the gzip format's length allows.
constexpr uint64_t kMaxOverlayPayloadBytes = (uint64_t{4} << 30) - 1;
// An installer written by mkpayload build says how long its file is and where a payload carried
// after the image is, and vouches for that payload: the "SETUP" resource of this id, 64 bytes,
// little-endian: "SEPAYLD2", u64 the payload's offset in the file and u64 its size (both 0 when it
// is in the image), u64 the file's length, then the SHA-256 of the payload after the image (zeros
// when it is in the image, which vouches for itself); only a signature may follow. Installers of
// an earlier release carry "SEPAYLD1", the same without the digest (32 bytes): mkpayload still
// lists them, the installer never takes a payload after the image on its word.
constexpr uint16_t kFileRecordResourceId = SE_ID_FILE_RECORD;
constexpr size_t kFileRecordSize = 64;
constexpr char kFileRecordMagic[] = "SEPAYLD2";
constexpr size_t kFileRecordSizeV1 = 32;
constexpr char kFileRecordMagicV1[] = "SEPAYLD1";

}  // namespace se
#endif
