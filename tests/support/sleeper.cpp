// A stand-in for the running game: started as the game's exe, it waits until it is ended.
#include <windows.h>

int main() {
    Sleep(INFINITE);
    return 0;
}
