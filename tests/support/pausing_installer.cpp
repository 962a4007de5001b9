// The installer with a pause in its game journal, for the tests that kill it at a chosen instant
// or hold it there: SE_PAUSE_AT names a step as the journal reports it ("aside:0", "commit:3",
// "restore:1"), "extracted:i" once entry i's temporary copy is made (before any entry is in the
// game's folder), "rebuilding:i" once entry i's file is partly rebuilt from a patch's delta, or
// "longstep:n" at the run's n-th report from within a long step (a base hashed, a file rebuilt).
// When the run reaches it, the program writes the step's name into the file named by SE_PAUSED
// and waits: to be killed, or, when SE_RESUME names a file, until that file exists. SE_PAUSE_AT
// may name several steps, separated by spaces: the run pauses at each in turn, and goes on from
// all but the last once the resume file exists (which it then deletes). Built for the tests only;
// the shipped installer has no such pause.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "base/exit_codes.h"

namespace {

char g_pauseAt[64];
char g_paused[MAX_PATH];
char g_resume[MAX_PATH];

// The first step of g_pauseAt not yet passed.
const char* g_next = g_pauseAt;

// Tells the test the run is at `here`: the file SE_PAUSED, holding the step's name. The test reads
// it while it polls and may hold it open for a moment.
void Signal(const char* here) {
    HANDLE signal = INVALID_HANDLE_VALUE;
    while ((signal = CreateFileA(g_paused, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_ALWAYS, 0, nullptr)) == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_SHARING_VIOLATION) return;
        Sleep(20);
    }
    DWORD written = 0;
    WriteFile(signal, here, static_cast<DWORD>(std::strlen(here)), &written, nullptr);
    CloseHandle(signal);
}

void PauseThere(void*, const char* step, uint32_t entry) {
    char here[64];
    std::snprintf(here, sizeof here, "%s:%u", step, static_cast<unsigned>(entry));
    while (*g_next == ' ') ++g_next;
    const size_t length = std::strcspn(g_next, " ");
    if (length != std::strlen(here) || std::strncmp(here, g_next, length) != 0) return;
    Signal(here);
    if (g_resume[0] == '\0') Sleep(INFINITE);
    while (GetFileAttributesA(g_resume) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    if (g_next[length] == '\0') return;  // the last: it stays where it was
    // The test may still hold the file it has just written: a resume file left behind would let
    // the run through the next step without a pause.
    while (!DeleteFileA(g_resume) && GetFileAttributesA(g_resume) != INVALID_FILE_ATTRIBUTES) {
        Sleep(20);
    }
    g_next += length;
}

void PauseRebuilding(void* context, uint32_t entry) { PauseThere(context, "rebuilding", entry); }

// Each entry's temporary copy is followed by one such checkpoint, in the entries' order; the
// long steps report at their start and every so many bytes.
void PauseAtCheckpoint(void* context, se::Checkpoint checkpoint) {
    static uint32_t extracted = 0, longSteps = 0;
    if (checkpoint == se::Checkpoint::kEntryExtracted) {
        PauseThere(context, "extracted", extracted++);
    } else if (checkpoint == se::Checkpoint::kLongStep) {
        PauseThere(context, "longstep", longSteps++);
    }
}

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
    hooks.afterCheckpoint = &PauseAtCheckpoint;
    return se::RunProgram(instance, showCommand, *profile, hooks);
}
