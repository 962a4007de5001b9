// Keeps DLL loading to the system directory. Players run the installer from download folders,
// where a planted DLL named like a system one would otherwise run with the installer's rights.
#pragma once

#include <windows.h>

#include <commctrl.h>

namespace se {

// How RestrictLibrarySearch kept DLL loading out of the download folder.
enum class LibrarySearch {
    kSystem32Only,        // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
    kNoCurrentDirectory,  // older systems: SetDllDirectoryA(""), which child processes inherit
    kUnchanged,           // neither exists
};

// Restricts the DLL search to System32 where the system offers it (looked up at run time so
// older systems still start). Only where it does not is the current directory taken out of the
// search instead: that setting passes to the started updater, the System32 one does not.
LibrarySearch RestrictLibrarySearch();

// InitCommonControlsEx from the system directory's comctl32.dll, which is therefore not in the
// import table. False when it could not be loaded.
bool InitCommonControlsFromSystem(const INITCOMMONCONTROLSEX* controls);

}  // namespace se
