// Moving a file that this run holds open (no write or delete sharing) to another name through its
// own handle: no other program can change it between its writing and its use.
#pragma once

#include <windows.h>

namespace se {

// Gives the file held by `file` the name `to` (a full path), replacing a file there when `replace`
// is set. False where the system cannot (another volume, a system before Windows Vista, a handle
// opened without delete access, a name taken): the file keeps its name then.
[[nodiscard]] bool MoveHeldFile(HANDLE file, const char* to, bool replace);

// Gives a file moved into another folder the access rights that folder passes on to new files;
// a moved file keeps the ones of the folder it came from (a user's temporary folder lets no other
// user read it). False when the system refused.
[[nodiscard]] bool TakeFolderAccess(const char* path);

}  // namespace se
