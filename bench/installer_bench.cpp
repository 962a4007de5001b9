// The benchmark's hands on the real installer under Wine.
//   installer_bench embed INSTALLER.exe PAYLOAD.gz OUT.exe
//       a copy of the installer carrying the payload
//   installer_bench run INSTALLER.exe WORKDIR
//       one whole run: a fresh game (WORKDIR\game, which run.sh fills with list.mfm, update.bin
//       and the folders the payload needs) named in the registry, TMP at WORKDIR\tmp, the
//       installer started from WORKDIR\start and watched every 250 ms without reading its texts.
//       Prints: RESULT elapsed_ms exit_code boxes
//   installer_bench start PROGRAM.exe DIRECTORY COUNT
//       starts a program that ends at once COUNT times, in DIRECTORY; prints: START median_ms
//   installer_bench copy FROM TO
//       a plain copy of the folder tree FROM into TO (made), file by file with CopyFileA: what
//       an archive's extraction costs under Wine besides its decompression; prints: COPY ms
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/game_files.h"
#include "base/game_profile.h"
#include "tools/watch/installer_driver.h"

namespace {

std::string Slurp(const std::string& path) {
    std::string data;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char block[1 << 16];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.append(block, n);
        std::fclose(f);
    }
    return data;
}

int Embed(const char* installer, const char* payloadPath, const char* out) {
    if (!CopyFileA(installer, out, FALSE)) return 3;
    return e2e::EmbedPayload(out, Slurp(payloadPath)) ? 0 : 4;
}

int Run(const char* installer, const std::string& work) {
    const std::string tmp = work + "\\tmp\\", start = work + "\\start\\", game = work + "\\game";
    CreateDirectoryA(tmp.c_str(), nullptr);
    CreateDirectoryA(start.c_str(), nullptr);
    const std::string exe = start + "SelfExtractor.exe";
    if (!CopyFileA(installer, exe.c_str(), FALSE)) return 3;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, se::GameProfile().Value(se::kFieldRegistryKey), 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return 4;
    }
    RegSetValueExA(key, se::GameProfile().Value(se::kFieldRegistryValue), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(game.c_str()),
                   static_cast<DWORD>(game.size() + 1));
    RegCloseKey(key);
    SetEnvironmentVariableA("TMP", tmp.c_str());
    SetEnvironmentVariableA("TEMP", tmp.c_str());

    e2e::RunOptions options;
    options.exe = exe;
    options.directory = start;
    options.timeoutMs = 3600 * 1000;
    options.pollMs = 250;
    options.readTexts = false;
    const e2e::InstallerRun run = e2e::RunInstaller(options);
    std::printf("RESULT %lu %lu %zu\n", run.elapsedMs, run.exitCode, run.boxes.size());
    return run.finished ? 0 : 5;
}

int StartTime(const char* program, const char* directory, int count) {
    std::vector<double> times;
    LARGE_INTEGER frequency, a, b;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < count; ++i) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::string line = std::string("\"") + program + "\"";
        QueryPerformanceCounter(&a);
        if (!CreateProcessA(program, &line[0], nullptr, nullptr, FALSE, 0, nullptr, directory,
                            &startup, &process)) {
            return 3;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        QueryPerformanceCounter(&b);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        times.push_back(1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) /
                        static_cast<double>(frequency.QuadPart));
    }
    std::sort(times.begin(), times.end());
    std::printf("START %.1f\n", times[times.size() / 2]);
    return 0;
}

bool CopyTree(const std::string& from, const std::string& to) {
    if (!CreateDirectoryA(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((from + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string source = from + "\\" + name, target = to + "\\" + name;
        ok = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? CopyTree(source, target)
                 : CopyFileA(source.c_str(), target.c_str(), FALSE) != FALSE;
    } while (ok && FindNextFileA(search, &found));
    FindClose(search);
    return ok;
}

int CopyTime(const std::string& from, const std::string& to) {
    LARGE_INTEGER frequency, a, b;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&a);
    if (!CopyTree(from, to)) return 3;
    QueryPerformanceCounter(&b);
    std::printf("COPY %.1f\n", 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) /
                                   static_cast<double>(frequency.QuadPart));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "embed") == 0) return Embed(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "run") == 0) return Run(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "start") == 0) {
        return StartTime(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (argc == 4 && std::strcmp(argv[1], "copy") == 0) return CopyTime(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: installer_bench embed INSTALLER.exe PAYLOAD.gz OUT.exe\n"
                 "       installer_bench run INSTALLER.exe WORKDIR\n"
                 "       installer_bench start PROGRAM.exe DIRECTORY COUNT\n"
                 "       installer_bench copy FROM TO\n");
    return 2;
}
