// The installer with a pause in its game journal, for the tests that kill it at a chosen instant
// or hold it there: SE_PAUSE_AT names a step as the journal reports it ("aside:0", "commit:3",
// "restore:1"), or "rebuilding:i" once entry i's file is partly rebuilt from a patch's delta. When
// the run reaches it, the program creates the file named by SE_PAUSED and waits: to be killed, or,
// when SE_RESUME names a file, until that file exists. Built for the tests only; the shipped
// installer has no such pause.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "base/exit_codes.h"

namespace {

char g_pauseAt[64];
char g_paused[MAX_PATH];
char g_resume[MAX_PATH];

void PauseThere(void*, const char* step, uint32_t entry) {
    char here[64];
    std::snprintf(here, sizeof here, "%s:%u", step, static_cast<unsigned>(entry));
    if (std::strcmp(here, g_pauseAt) != 0) return;
    HANDLE signal = CreateFileA(g_paused, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (signal != INVALID_HANDLE_VALUE) CloseHandle(signal);
    if (g_resume[0] == '\0') Sleep(INFINITE);
    while (GetFileAttributesA(g_resume) == INVALID_FILE_ATTRIBUTES) Sleep(20);
}

void PauseRebuilding(void* context, uint32_t entry) { PauseThere(context, "rebuilding", entry); }

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    GetEnvironmentVariableA("SE_PAUSE_AT", g_pauseAt, sizeof g_pauseAt);
    GetEnvironmentVariableA("SE_PAUSED", g_paused, sizeof g_paused);
    GetEnvironmentVariableA("SE_RESUME", g_resume, sizeof g_resume);
    static const std::optional<se::GameProfile> profile = se::TakeGameProfile(instance);
    if (!profile) return se::kClosedExitCode;
    static se::WorkerHooks hooks = se::RealWorkerHooks(*profile);
    hooks.journalStep = &PauseThere;
    hooks.rebuilding = &PauseRebuilding;
    return se::RunProgram(instance, showCommand, *profile, hooks);
}
