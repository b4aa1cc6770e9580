// Where the program's output goes: into the console it was started from (also when the parent
// passes no standard handles), into a file it was redirected to, nowhere when it has no console,
// and into a console of its own under a debugger.

#include <gtest/gtest.h>

#include "support.h"

using namespace kovrel::host::testing;

namespace {

// The tests hand runThroughLauncher a launcher mode and process creation flags. It scripts the
// engine to print kLine, runs the launcher to its end and gathers the exit code, console text,
// out.txt and engine log in a ConsoleRun, where the tests look for the line. Mode and flags belong
// together: CREATE_NEW_CONSOLE gives the launcher a console of its own to pass on,
// DETACHED_PROCESS leaves it without one.
constexpr const char* kLine = "kovrel engine says hello";

struct ConsoleRun {
  // 0 means the line was printed and the launcher then ended the program; 4 means that never
  // happened. It also stays 0 when the launcher cannot start, so ADD_FAILURE is what fails the
  // test then.
  DWORD launcherExit = 0;
  std::string console;  // the launcher's console text
  std::string file;     // FOLDER\out.txt
  RunResult engine;
};

ConsoleRun runThroughLauncher(const wchar_t* mode, DWORD launcherFlags) {
  ProgramFolder folder(Utf8(mode));
  folder.WriteScript({{"printAtStart", kLine}});
  const std::wstring result = (folder.path() / "console.txt").wstring();
  std::wstring commandLine = L"\"" + BuiltFile(KOVREL_CONSOLE_LAUNCHER).wstring() + L"\" " + mode + L" \"" +
                             folder.path().wstring() + L"\" \"" + result + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ConsoleRun run;
  // Passing a null environment below lets the launcher, and kovrel.exe after it, inherit this, so
  // wine tries a native dwmapi before its builtin one.
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", L"dwmapi=n,b");
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, launcherFlags, nullptr,
                      folder.path().c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start the launcher: " << GetLastError();
    return run;
  }
  // Longer than the launcher's own 15 s loop plus its 5 s wait; 5 is a code the launcher does not
  // return itself.
  if (WaitForSingleObject(process.hProcess, 30'000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 5);
  GetExitCodeProcess(process.hProcess, &run.launcherExit);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.console = ReadTextFile(result);
  run.file = ReadTextFile(folder.path() / "out.txt");
  run.engine.calls = folder.ReadCalls();
  return run;
}

}  // namespace

TEST(HostConsole, OutputLandsInTheParentsConsole) {
  for (const wchar_t* mode : {L"console", L"no-handles"}) {
    SCOPED_TRACE(Utf8(mode));
    const ConsoleRun run = runThroughLauncher(mode, CREATE_NEW_CONSOLE);
    EXPECT_EQ(run.launcherExit, 0u);
    EXPECT_NE(run.console.find(kLine), std::string::npos) << "console text: " << run.console;
    EXPECT_EQ(run.engine.Count("call", "resyncOutputStreams"), 1);
    // A missing call could sort first as a negative index, so the count above is needed too.
    EXPECT_LT(run.engine.IndexOf("call", "resyncOutputStreams"), run.engine.IndexOf("call", "createViewController"));
  }
}

TEST(HostConsole, ARedirectToAFileIsKept) {
  const ConsoleRun run = runThroughLauncher(L"file", CREATE_NEW_CONSOLE);
  EXPECT_EQ(run.launcherExit, 0u);
  EXPECT_NE(run.file.find(kLine), std::string::npos) << "file: " << run.file;
  EXPECT_EQ(run.console.find(kLine), std::string::npos) << "console text: " << run.console;
}

TEST(HostConsole, WithoutAConsoleNoneIsOpened) {
  const ConsoleRun run = runThroughLauncher(L"plain", DETACHED_PROCESS);
  EXPECT_EQ(run.launcherExit, 0u);
  const json created = run.engine.Lines("call", "createViewController").at(0);
  EXPECT_FALSE(created["console"]);
  EXPECT_EQ(run.engine.Count("call", "resyncOutputStreams"), 0);
}

TEST(HostConsole, UnderADebuggerItOpensAConsoleOfItsOwn) {
  const ConsoleRun run = runThroughLauncher(L"debugger", DETACHED_PROCESS);
  EXPECT_EQ(run.launcherExit, 0u);
  const auto resyncs = run.engine.Lines("call", "resyncOutputStreams");
  ASSERT_EQ(resyncs.size(), 1u);
  EXPECT_TRUE(resyncs[0]["console"]) << "the console existed when the engine resynchronised";
  EXPECT_TRUE(run.engine.Lines("call", "createViewController").at(0)["console"]);
}
