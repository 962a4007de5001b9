// Times one whole installer run under the real program: a game folder with list.mfm and no
// update.bin, so the run ends with the completion box, which the driver answers.
//   installer_bench INSTALLER.exe PAYLOAD.gz WORKDIR
// Prints one line: RESULT elapsed_ms exit_code peak_working_set peak_private_bytes boxes
#include <windows.h>

#include <cstdio>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: installer_bench INSTALLER.exe PAYLOAD.gz WORKDIR\n");
        return 2;
    }
    const std::string work = std::string(argv[3]) + "\\";
    const std::string game = work + "game\\", tmp = work + "tmp\\", start = work + "start\\";
    for (const std::string& d : {work, game, tmp, start}) CreateDirectoryA(d.c_str(), nullptr);
    const std::string exe = work + "SelfExtractor.exe";
    if (!CopyFileA(argv[1], exe.c_str(), FALSE)) return 3;
    std::string payload = Slurp(argv[2]);
    if (!e2e::EmbedPayload(exe, payload)) return 4;
    payload.clear();
    payload.shrink_to_fit();
    if (std::FILE* f = std::fopen((game + "list.mfm").c_str(), "wb")) {
        std::fputs("20060305\r\n", f);
        std::fclose(f);
    }
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Harrowmere\\Kesh", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    const std::string value = game.substr(0, game.size() - 1);
    RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    SetEnvironmentVariableA("TMP", tmp.c_str());
    SetEnvironmentVariableA("TEMP", tmp.c_str());

    e2e::RunOptions options;
    options.exe = exe;
    options.directory = start;
    options.timeoutMs = 30 * 60 * 1000;
    const e2e::InstallerRun run = e2e::RunInstaller(options);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Harrowmere\\Kesh");
    std::printf("RESULT %lu %lu %llu %llu %u\n", run.elapsedMs, run.exitCode,
                static_cast<unsigned long long>(run.peakWorkingSet),
                static_cast<unsigned long long>(run.peakPrivateBytes),
                static_cast<unsigned>(run.boxes.size()));
    return run.finished ? 0 : 1;
}
