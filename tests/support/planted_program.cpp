// A program planted in a download folder under a name the self-removal script might run (ping.exe,
// ping.com). Once run it writes planted-ran.txt in its current directory: the script must never
// run it.
#include <windows.h>

int main() {
    HANDLE marker =
        CreateFileA("planted-ran.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    return 0;
}
