// The self-removal script, the updater launch and the completion report.
#include "handoff/handoff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "base/session.h"
#include "tests/support/test_support.h"
#include "worker/worker.h"

using namespace test;

TEST(SelfRemovalScript, ExactTextWithPercentSignsDoubled) {
    struct {
        const char* path;
        const char* escaped;
    } cases[] = {
        {"C:\\Downloads\\SelfExtractor.exe", "C:\\Downloads\\SelfExtractor.exe"},
        {"C:\\Downloads\\50% off\\%TEMP%!x!.exe", "C:\\Downloads\\50%% off\\%%TEMP%%!x!.exe"}};
    for (const auto& c : cases) {
        char text[se::kScriptCapacity];
        ASSERT_TRUE(se::FormatSelfRemovalScript(c.path, "C:\\WINDOWS\\system32\\ping.exe", 900,
                                                text, sizeof text));
        const std::string e = c.escaped;
        EXPECT_EQ(
            std::string(text),
            "@echo off\r\nsetlocal DisableDelayedExpansion\r\nset tries=0\r\n:Repeat\r\n"
            "del \"" +
                e + "\"\r\nif not exist \"" + e +
                "\" goto Done\r\nset /a tries+=1\r\n"
                "if %tries% lss 900 (\"C:\\WINDOWS\\system32\\ping.exe\" -n 2 127.0.0.1 >nul & "
                "goto Repeat)\r\n:Done\r\ndel \"DelExe.bat\"\r\n");
    }
    // The longest module path, every character a '%', still fits; a wildcard or a quote never
    // goes into the script.
    char text[se::kScriptCapacity];
    EXPECT_TRUE(se::FormatSelfRemovalScript(std::string(1000, '%').c_str(), "p.exe",
                                            se::kScriptAttempts, text, sizeof text));
    for (const char* bad : {"C:\\d\\??.exe", "C:\\d\\*.exe", "C:\\d\\\"x.exe", "C:\\d\\\tx.exe"}) {
        EXPECT_FALSE(se::FormatSelfRemovalScript(bad, "p.exe", 1, text, sizeof text)) << bad;
    }
}

// An elevated installer passes its removal on cmd's command line: nothing is read from a file the
// player's programs could change. Run for real: every path character the command line can carry
// literally is taken exactly; '%' (expanded there), quotes, wildcards and control characters
// refuse.
TEST(SelfRemovalCommand, DeletesExactlyTheInstallerWithoutAScript) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    const std::wstring ping = std::wstring(system) + L"\\ping.exe";
    wchar_t line[4096];
    for (const wchar_t* bad : {L"C:\\d\\50%x%.exe", L"C:\\d\\\"x.exe", L"C:\\d\\?.exe",
                               L"C:\\d\\*.exe", L"C:\\d\\\tx.exe"}) {
        EXPECT_FALSE(se::FormatSelfRemovalCommand(cmd.c_str(), bad, ping.c_str(), 5, line, 4096));
    }
    EXPECT_FALSE(
        se::FormatSelfRemovalCommand(cmd.c_str(), L"C:\\a.exe", ping.c_str(), 5, line, 40));

    Sandbox box;
    const std::wstring root(box.root.begin(), box.root.end());
    const std::wstring folder = root + L"a & b (x)!^ \uB2E4\uC6B4";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring installer = folder + L"\\Setup \uC124\uCE58.exe";
    const std::wstring neighbour = folder + L"\\Setup.exe";
    for (const std::wstring& file : {installer, neighbour}) {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    ASSERT_TRUE(
        se::FormatSelfRemovalCommand(cmd.c_str(), installer.c_str(), ping.c_str(), 5, line, 4096));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(cmd.c_str(), line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, folder.c_str(), &startup, &process));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(GetFileAttributesW(installer.c_str()), INVALID_FILE_ATTRIBUTES) << line;
    EXPECT_NE(GetFileAttributesW(neighbour.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((folder + L"\\DelExe.bat").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(SelfRemovalScript, PathsAreExactOrThereIsNone) {
    // A name the OEM code page cannot write is named by its short form; the bytes never hold a
    // '?' that del would take as a wildcard.
    Sandbox box;
    const std::wstring folder = std::wstring(box.root.begin(), box.root.end()) + L"\uB2E4\uC6B4";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\\uC124\uCE58.exe";
    HANDLE h = CreateFileW(exe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    char path[2048];
    ASSERT_TRUE(se::ScriptPath(exe.c_str(), path, sizeof path));
    EXPECT_EQ(std::string(path).find('?'), std::string::npos) << path;
    // The bytes name that very file.
    wchar_t back[2048];
    ASSERT_GT(MultiByteToWideChar(CP_OEMCP, 0, path, -1, back, 2048), 0);
    WIN32_FILE_ATTRIBUTE_DATA a{}, b{};
    ASSERT_TRUE(GetFileAttributesExW(back, GetFileExInfoStandard, &a)) << path;
    ASSERT_TRUE(GetFileAttributesExW(exe.c_str(), GetFileExInfoStandard, &b));
    EXPECT_TRUE(SameTime(a.ftLastWriteTime,
                         {b.ftLastWriteTime.dwLowDateTime, b.ftLastWriteTime.dwHighDateTime}));
    // A plain path is taken as it is.
    ASSERT_TRUE(se::ScriptPath(L"C:\\Downloads\\50% off\\SelfExtractor.exe", path, sizeof path));
    EXPECT_STREQ(path, "C:\\Downloads\\50% off\\SelfExtractor.exe");
}

namespace {

// The probe's command line; the install directory's trailing backslash is doubled so the
// closing quote is not read as an escaped one.
std::string ProbeLaunch(const std::string& installDirectory) {
    return "\"" + ExecutableFolder() + "launch_probe.exe\" launch \"" + installDirectory + "\\\"";
}

// Runs a command line hidden in `directory` and waits for it; returns the exit code.
DWORD RunHidden(const std::string& commandLine, const std::string& directory,
                DWORD timeoutMs = 60000) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                        &startup, &process)) {
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(process.hProcess, timeoutMs);
    DWORD code = 0xFFFFFFFE;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

// The system's ping.exe as the script names it.
std::string SystemPing() {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring ping = std::wstring(system) + L"\\ping.exe";
    char out[1024] = {};
    EXPECT_TRUE(se::ScriptPath(ping.c_str(), out, sizeof out));
    return out;
}

std::string WriteScript(const std::string& folder, const std::string& victim, unsigned attempts) {
    char text[se::kScriptCapacity];
    EXPECT_TRUE(se::FormatSelfRemovalScript(victim.c_str(), SystemPing().c_str(), attempts, text,
                                            sizeof text));
    WriteFileBytes(folder + "DelExe.bat", text);
    return folder + "DelExe.bat";
}

}  // namespace

TEST(SelfRemovalScript, CmdDeletesTheExecutableAndItselfEvenUnderAPercentFolder) {
    Sandbox box;
    const std::string folder = box.root + "50% off\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    // A decoy that "%" expansion would hit instead: "50% off" read by cmd as a variable.
    const std::string victim = folder + "SelfExtractor.exe";
    ASSERT_TRUE(
        CopyFileA((ExecutableFolder() + "sample_updater.exe").c_str(), victim.c_str(), FALSE));
    const std::string script = WriteScript(folder, victim, se::kScriptAttempts);
    EXPECT_EQ(RunHidden("cmd.exe /c DelExe.bat", folder), 0u);
    EXPECT_TRUE(WaitGone(victim, 10));
    EXPECT_TRUE(WaitGone(script, 10));
}

TEST(SelfRemovalScript, RetriesEndForAnExecutableThatCannotBeDeleted) {
    Sandbox box;
    const std::string victim = box.start + "SelfExtractor.exe";
    ASSERT_TRUE(WriteFileBytes(victim, "MZ"));
    ASSERT_TRUE(SetFileAttributesA(victim.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string script = WriteScript(box.start, victim, 3);
    EXPECT_NE(RunHidden("cmd.exe /c DelExe.bat", box.start, 60000), 0xFFFFFFFEu);
    EXPECT_TRUE(WaitGone(script, 10));  // the script ended and removed itself
    EXPECT_TRUE(FileExists(victim));
}

TEST(SelfRemoval, StartedFromAProgramRemovesThatProgramAfterItEnds) {
    Sandbox box;
    const std::string program = box.root + "installer-copy.exe";
    ASSERT_TRUE(
        CopyFileA((ExecutableFolder() + "launch_probe.exe").c_str(), program.c_str(), FALSE));
    WriteFileBytes(box.start + "DelExe.bat", "an older script");
    EXPECT_EQ(RunHidden("\"" + program + "\" self-removal", box.start), 0u);
    // The script lands in the current directory, not beside the program.
    EXPECT_TRUE(WaitGone(program, 30));
    EXPECT_TRUE(WaitGone(box.start + "DelExe.bat", 10));
    EXPECT_FALSE(FileExists(box.root + "DelExe.bat"));
}

TEST(Launch, DirectoryArgumentDropsTheTrailingBackslash) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"C:\\Games\\Title\\", "C:\\Games\\Title"}, {"C:\\", "C:"}, {"", ""}};
    for (const auto& c : cases) {
        char out[MAX_PATH];
        se::MakeDirectoryArgument(c.in, out);
        EXPECT_STREQ(out, c.out);
    }
}

TEST(Launch, StartedUpdaterReplacesTheProcessInTheInstallDirectory) {
    Sandbox box;
    ASSERT_TRUE(CopyFileA((ExecutableFolder() + "sample_updater.exe").c_str(),
                          (box.game + "update.bin").c_str(), FALSE));
    const DWORD code = RunHidden(ProbeLaunch(box.game), box.start);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(FileExists(box.game + "probe-returned.txt"));  // nothing ran after the exec
    // The updater runs on after the replaced process has ended, and writes its record whole.
    const Bytes record = WaitForLines(box.game + "updater-ran.txt", 2, 60);
    const std::string directory = box.game.substr(0, box.game.size() - 1);
    ASSERT_EQ(record.substr(0, record.find('\n')), directory);
    // Wine shows a child started with an empty command line its own quoted path; Windows
    // shows it nothing. Either way no argument was passed.
    const std::string line = record.substr(record.find('\n') + 1);
    EXPECT_TRUE(line == "\n" || line == "\"" + box.game + "update.bin\"\n") << line;
}

TEST(Launch, UnstartableUpdaterReturnsAfterChangingDirectory) {
    for (const char* content : {"", "this is not an executable image"}) {
        Sandbox box;
        if (*content) WriteFileBytes(box.game + "update.bin", content);
        const DWORD code = RunHidden(ProbeLaunch(box.game), box.start);
        EXPECT_EQ(code, 77u) << content;
        EXPECT_EQ(ReadFileBytes(box.game + "probe-returned.txt"),
                  box.game.substr(0, box.game.size() - 1));
    }
}

TEST(HandOff, CancelBeforeTheCheckpointAfterAFailedLaunchSkipsTheCompletion) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "data"}})));
    WriteFileBytes(box.game + "list.mfm", "20060305");
    WorkerRun run(box);
    run.cancelAt = se::Checkpoint::kLaunchReturned;
    run.Run();
    EXPECT_EQ(run.handOff, (std::vector<std::string>{"self-removal", "launch"}));
    EXPECT_TRUE(run.view.Boxes().empty());
    EXPECT_EQ(std::find(run.view.calls.begin(), run.view.calls.end(), "status Update completed."),
              run.view.calls.end());
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "data");
}
