// A DLL named like a system one (built as comctl32.dll) that a download folder could hold. Once
// loaded it writes planted-dll-loaded.txt beside itself: the installer must never load it.
#include <windows.h>

#include <cstring>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(instance, path, MAX_PATH);
    char* slash = std::strrchr(path, '\\');
    if (slash == nullptr || slash - path > MAX_PATH - 32) return TRUE;
    std::strcpy(slash + 1, "planted-dll-loaded.txt");
    HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI InitCommonControlsEx(const void*) { return TRUE; }
