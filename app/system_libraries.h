// Keeps DLL loading to the system directory. Players run the installer from download folders,
// where a planted DLL named like a system one would otherwise run with the installer's rights.
#pragma once

#include <windows.h>

#include <commctrl.h>

namespace se {

// Restricts the DLL search to System32 where the system offers it (looked up at run time so
// older systems still start).
void RestrictLibrarySearch();

// InitCommonControlsEx from the system directory's comctl32.dll, which is therefore not in the
// import table. False when it could not be loaded.
bool InitCommonControlsFromSystem(const INITCOMMONCONTROLSEX* controls);

}  // namespace se
