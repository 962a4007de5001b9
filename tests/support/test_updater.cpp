// Stands in for the game's update.bin: writes its current directory and command line to
// updater-ran.txt in that directory, then exits with 0.
#include <windows.h>

#include <cstdio>

int main() {
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, directory);
    std::FILE* f = std::fopen("updater-ran.txt", "wb");
    if (f == nullptr) return 1;
    std::fprintf(f, "%s\n%s\n", directory, GetCommandLineA());
    std::fclose(f);
    return 0;
}
