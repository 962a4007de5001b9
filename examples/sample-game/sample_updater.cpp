// A stand-in for the game's own updater, installed as update.bin in the sample game folder.
// It shows that it was started, and where and how: it writes its current directory and its
// command line to updater-ran.txt in the directory it was started in, then exits with 0.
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
