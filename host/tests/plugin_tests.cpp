// The Windows plugins inside the running program: the file dialog, URL launching, geolocation and
// permissions, called through the engine's channels.

#include <gtest/gtest.h>

#include <fstream>

#include "support.h"
#include "url_rule.h"

using namespace kovrel::host::testing;
using kovrel::plugins::windows::IsLaunchableUrl;

namespace {

// Builds one script step. A braced list of string-keyed pairs becomes a JSON object, so
// `arguments` is nested as given: an object, an array, a bare string, or null when a test passes
// nullptr.
json callStep(const char* channel, const char* method, json arguments, int afterMs = 20) {
  return {{"afterMs", afterMs}, {"call", {{"channel", channel}, {"method", method}, {"arguments", arguments}}}};
}

// Keeps the recorded order. The tests match answers to steps by position, so they rely on answers
// being recorded in the order the calls were made.
std::vector<json> responses(const RunResult& run) { return run.Lines("event", "response"); }

// The steps, then a last look once their answers are in.
json withLastLook(json steps) {
  // The snapshot's label is what `UntilEvent("snapshot", "done")` waits for. Without this last
  // step nothing would match, and the run would go on until the program exits or the timeout
  // strikes.
  steps.push_back({{"afterMs", 200}, {"snapshot", "done"}});
  return {{"steps", steps}};
}

}  // namespace

// Calls the rule directly, without starting the program.
TEST(UrlRule, OnlyAbsoluteHttpAndHttpsAddressesWithAHost) {
  for (const char* accepted : {"https://example.com", "http://example.com/a?b=c#d", "HTTPS://Example.com/A",
                               "hTtP://user:pw@host:8080/x", "https://[::1]:443/", "https://xn--bcher-kva.example/"}) {
    EXPECT_TRUE(IsLaunchableUrl(accepted)) << accepted;
  }
  // Several entries differ from an acceptable address in one point only: no slashes after the
  // scheme, an empty host after a user name, a letter in the port, a space, a newline, a
  // backslash, or empty brackets.
  for (const char* refused :
       {"", "example.com", "C:\\Windows\\notepad.exe", "notepad", "\\\\host\\share", "file:///C:/Windows/notepad.exe",
        "javascript:alert(1)", "mailto:a@example.com", "ftp://example.com", "https:example.com", "https://",
        "https:///path", "https://user@/x", "https://host:80x/", "https://ho st/", "https://host/\n", "https://a\\b/",
        "https://[]/", "ms-settings:display"}) {
    EXPECT_FALSE(IsLaunchableUrl(refused)) << refused;
  }
}

TEST(UrlLauncher, OpensHttpsInTheDefaultBrowserAndRefusesEverythingElse) {
  // wine hands launched addresses to the programs named here; this one appends them to a file.
  const std::filesystem::path record = BuiltFile(KOVREL_RECORDING_BROWSER).parent_path() / "browser-calls.txt";
  // The browser appends, so a record left by an earlier run would break the exact comparison at
  // the end.
  std::filesystem::remove(record);
  const std::wstring unixBrowser = Utf16(KOVREL_RECORDING_BROWSER);
  // The value is set before the program starts. A REG_SZ size is in bytes and includes the
  // terminating null, hence the extra character.
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers", REG_SZ, unixBrowser.c_str(),
                  static_cast<DWORD>((unixBrowser.size() + 1) * sizeof(wchar_t)));

  const char* kAddress = "HTTPS://Example.com/A?b=1";
  // These two calls give answers 0 and 1; each refused address then adds a pair in the same
  // canLaunch, launch order.
  json steps = json::array({callStep("kovrel/url_launcher", "canLaunch", {{"url", kAddress}}),
                            callStep("kovrel/url_launcher", "launch", {{"url", kAddress}})});
  const std::vector<const char*> refused = {"file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe", "notepad",
                                            "\\\\host\\share", "javascript:alert(1)", "mailto:a@example.com"};
  for (const char* address : refused) {
    steps.push_back(callStep("kovrel/url_launcher", "canLaunch", {{"url", address}}));
    steps.push_back(callStep("kovrel/url_launcher", "launch", {{"url", address}}));
  }
  // A method the plugin does not have. It is the last call, so its answer is `answers.back()`.
  steps.push_back(callStep("kovrel/url_launcher", "open", {{"url", kAddress}}));
  // Counted before the snapshot step is added, because a snapshot yields no response: 2 + 2 * 6 +
  // 1 = 15 calls.
  const size_t calls = steps.size();
  steps.push_back({{"afterMs", 1500}, {"snapshot", "done"}});  // time for the browser to record
  const RunResult run = RunWithScript({{"steps", steps}}, UntilEvent("snapshot", "done"));

  const auto answers = responses(run);
  ASSERT_EQ(answers.size(), calls);
  EXPECT_EQ(answers[0]["result"], true) << answers[0].dump();
  EXPECT_EQ(answers[1]["result"], true) << answers[1].dump();
  // Address i owns answers 2 + 2i (canLaunch) and 3 + 2i (launch): the first has 2 and 3, the
  // sixth 12 and 13, leaving 14 for the unknown method.
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(answers[2 + 2 * i]["result"], false) << refused[i];
    // `value` gives the empty default when there is no error code, so an address launched by
    // mistake shows up as a mismatch instead of a failed lookup.
    EXPECT_EQ(answers[3 + 2 * i].value("errorCode", ""), "refusedUrl") << refused[i];
  }
  EXPECT_EQ(answers.back().value("errorCode", ""), "notImplemented");

  const std::string launched = ReadTextFile(record);
  // Exactly the one address. wine's shell lower-cases scheme and host on its way to the browser; the
  // rest arrives as the plugin passed it.
  EXPECT_EQ(launched, "https://example.com/A?b=1\n");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers");
}

TEST(GeolocationAndPermissions, AnswerAsOnLinuxWithLocationOff) {
  const json steps = json::array({
      callStep("kovrel/geolocation", "checkPermission", nullptr),
      callStep("kovrel/geolocation", "isLocationServiceEnabled", nullptr),
      callStep("kovrel/geolocation", "getCurrentPosition", nullptr),
      callStep("kovrel/permissions", "checkPermissionStatus", "location"),
      callStep("kovrel/permissions", "requestPermissions", {"photos", "locationWhenInUse"}),
      callStep("kovrel/permissions", "checkServiceStatus", "location"),
      callStep("kovrel/permissions", "checkPermissionStatus", "telepathy"),
  });
  // `withLastLook` takes its own copy, so `steps` still holds only the seven calls and can be
  // compared with the number of answers.
  const RunResult run = RunWithScript(withLastLook(steps), UntilEvent("snapshot", "done"));
  const auto answers = responses(run);
  ASSERT_EQ(answers.size(), steps.size());
  EXPECT_EQ(answers[0]["result"], "deniedForever");
  EXPECT_EQ(answers[1]["result"], false);
  EXPECT_EQ(answers[2]["errorCode"], "locationServicesDisabled");
  EXPECT_EQ(answers[3]["result"], "permanentlyDenied");
  // Two pairs of strings make a JSON object here, while the request's plain list of two strings
  // makes an array.
  EXPECT_EQ(answers[4]["result"], (json{{"photos", "granted"}, {"locationWhenInUse", "permanentlyDenied"}}));
  EXPECT_EQ(answers[5]["result"], "disabled");
  EXPECT_EQ(answers[6]["errorCode"], "unknownPermission");
}

namespace {

// Opens the dialog, then types into it (or presses Escape) from outside, as a user would.
RunResult runFileDialog(const std::string& keys, const std::filesystem::path& picked) {
  ProgramFolder folder;
  // The temporary stream closes at the end of the statement, so all five bytes are on disk before
  // the program starts; the caller checks that size.
  if (!picked.empty()) std::ofstream(folder.path() / picked, std::ios::binary) << "12345";
  // The full path is typed, so the result does not depend on the folder the dialog shows. Empty
  // text selects the key press branch below.
  const std::string typed = picked.empty() ? "" : Utf8((folder.path() / picked).wstring());
  folder.WriteScript({{"ticks", {{"timerMs", 50}, {"workerMs", 50}}},
                      {"steps", json::array({callStep("kovrel/file_selector", "openFile",
                                                      {{"confirmButtonText", "Attach"},
                                                       {"initialDirectory", Utf8(folder.path().wstring())},
                                                       {"acceptedTypeGroups",
                                                        json::array({{{"label", "Text"}, {"extensions", {"txt"}}}})}},
                                                      100)})}});
  RunOptions options;
  // The script makes a single call, so the first response is the dialog's answer and no closing
  // snapshot is needed.
  options.until = UntilEvent("response");
  // Capturing by reference works because `Run` calls this before it returns, while `typed` and
  // `keys` still exist.
  options.whileRunning = [&] {
    // The search waits for a visible window titled exactly "Open". The steps are joined with `&&`,
    // so nothing is typed if an earlier one fails. Only single quotes may be used, since
    // `RunUnixShell` wraps the whole command in double quotes.
    std::string command =
        "id=$(xdotool search --sync --onlyvisible --name '^Open$' | head -n 1) && sleep 0.5 && "
        "xdotool windowfocus --sync $id && ";
    if (!typed.empty()) {
      command += "xdotool type --delay 5 '" + typed + "' && sleep 0.3 && xdotool key Return";
    } else {
      command += "xdotool key " + keys;
    }
    // (wine's exit status of the Unix shell is not reliable; the dialog's answer tells.)
    RunUnixShell(command);
  };
  return folder.Run(options);
}

// Shows that the UI thread keeps working behind the dialog. Only lines recorded with `dialogOpen`
// true count, and among them whatever is not a "timer" is counted as a task.
void expectTicksWhileTheDialogWasOpen(const RunResult& run) {
  int timers = 0, tasks = 0;
  for (const json& line : run.calls) {
    if (!line.value("dialogOpen", false)) continue;
    EXPECT_TRUE(line["onUiThread"]);
    (line["event"] == "timer" ? timers : tasks) += 1;
  }
  // The driving script alone sleeps half a second with the dialog open, so three of each leaves
  // ample room for a slow machine.
  EXPECT_GE(timers, 3);
  EXPECT_GE(tasks, 3);
}

}  // namespace

TEST(FileSelector, ATypedPathComesBackFromTheDialog) {
  const RunResult run = runFileDialog({}, "picked file.txt");
  const auto answers = responses(run);
  ASSERT_EQ(answers.size(), 1u);
  const json& result = answers[0]["result"];
  EXPECT_EQ(result.value("name", ""), "picked file.txt") << answers[0].dump();
  // The default of -1 cannot pass for a size, so a missing field fails too.
  EXPECT_EQ(result.value("size", -1), 5);
  EXPECT_TRUE(result.value("path", "").ends_with("\\picked file.txt"));
  expectTicksWhileTheDialogWasOpen(run);
}

TEST(FileSelector, CancellingGivesNoFile) {
  const RunResult run = runFileDialog("Escape", {});
  const auto answers = responses(run);
  ASSERT_EQ(answers.size(), 1u);
  // A cancel must be an answer whose result is null, not an error. `contains` comes first because
  // reading an absent key of a const object is not allowed.
  EXPECT_TRUE(answers[0].contains("result") && answers[0]["result"].is_null()) << answers[0].dump();
  expectTicksWhileTheDialogWasOpen(run);
}
