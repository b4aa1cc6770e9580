// kovrel.exe under wine, with the recording test engine: start order, window, DPI, theme, messages,
// arguments and exit codes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using namespace kovrel::host::testing;

namespace {

// The tests run kovrel.exe with a JSON script for the test engine and assert on the log lines that
// come back in RunResult: their order, their counts and the window state in snapshot lines.
// RunWithScript takes a predicate, such as the one from UntilEvent, that says which line ends the
// run. The failure and exit tests build a ProgramFolder and call Run themselves, because there the
// program must end on its own. Screen DPI and the starting theme are set up before the run.
const json& FirstSnapshot(const RunResult& run) {
  // Static, so the returned reference stays valid when no snapshot is found; otherwise it points
  // into run.calls, and the caller must keep run alive.
  static const json none = json::object();
  for (const json& line : run.calls) {
    if (line.value("event", "") == "snapshot") return line;
  }
  return none;
}

// Stops once the window has been shown and looked at.
json ShownScript(json extra = json::object()) {
  json script = {{"steps", json::array({{{"afterMs", 50}, {"snapshot", "shown"}}})}};
  // Overwrites whole top-level keys, so an extra with its own steps would drop the snapshot step
  // that the callers wait for.
  script.update(extra);
  return script;
}

}  // namespace

// Ticks every 40 ms against a frame delayed by 400 ms leave room for about ten timers and ten
// tasks before the window shows.
TEST(HostStart, StartsTheEngineInOrderAndShowsTheWindowOnlyAfterTheFirstFrame) {
  // A late first frame; engine timers and worker-thread tasks tick meanwhile.
  const RunResult run = RunWithScript(
      ShownScript({{"firstFrameDelayMs", 400}, {"ticks", {{"timerMs", 40}, {"workerMs", 40}}}}),
      UntilEvent("snapshot", "shown"));

  const json created = run.Lines("call", "createViewController").at(0);
  EXPECT_EQ(created["assetsPath"], "data\\assets");
  EXPECT_EQ(created["icuDataPath"], "data\\icudtl.dat");
  EXPECT_EQ(created["appLibraryPath"], "data\\app.so");
  EXPECT_EQ(created["entryPoint"], "") << "the engine's default entry point";
  EXPECT_TRUE(created["apartment"] == "mainsta" || created["apartment"] == "sta") << created["apartment"];

  // DPI, engine, the eight plugins by name, the view, the frame callback, a forced frame.
  std::vector<std::string> order;
  // Hook lines come with whatever messages the window gets and could land between the start steps,
  // so they are left out. The plugin name is appended so that the registration order is compared
  // as well.
  for (const json& line : run.calls) {
    // (A console test covers resyncOutputStreams, which depends on how the test runs.)
    if (line.contains("call") && line["call"] != "hook" && line["call"] != "setMethodHandler" &&
        line["call"] != "resyncOutputStreams") {
      order.push_back(line["call"].get<std::string>() +
                      (line["call"] == "registrarForPlugin" ? " " + line["name"].get<std::string>() : ""));
    }
  }
  const std::vector<std::string> expected = {
      "dpiForMonitor",
      "createViewController",
      "registrarForPlugin kovrel_cloud_auth",
      "registrarForPlugin kovrel_cloud_core",
      "registrarForPlugin kovrel_cloud_database",
      "registrarForPlugin kovrel_cloud_storage",
      "registrarForPlugin kovrel_file_selector",
      "registrarForPlugin kovrel_geolocation",
      "registrarForPlugin kovrel_permissions",
      "registrarForPlugin kovrel_url_launcher",
      "viewNativeWindow",
      "addNextFrameCallback",
      "forceRedraw",
  };
  // Stops here if the log is too short, since the iterator range below would run past its end.
  // Just the first 13 calls are compared; later ones may follow.
  ASSERT_GE(order.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + static_cast<long>(expected.size())), expected);

  // Hidden until the first frame, shown by its callback.
  const int frame = run.IndexOf("event", "frame");
  const int shown = run.IndexOf("event", "shown");
  // A negative index means not found and would turn into a huge one in the cast below.
  ASSERT_GE(frame, 0);
  EXPECT_FALSE(run.calls[static_cast<size_t>(frame)]["visible"]);
  EXPECT_GT(shown, frame);
  EXPECT_EQ(run.Count("event", "shown"), 1);
  EXPECT_GE(run.calls[static_cast<size_t>(frame)]["ms"].get<double>(), 400.0);
  EXPECT_TRUE(run.Lines("event", "afterFrameCallbacks").at(0)["visible"]);

  // Engine timers and worker-thread tasks ran on the UI thread before and after the window showed.
  const auto timers = run.Lines("event", "timer");
  const auto tasks = run.Lines("event", "workerTask");
  // ASSERT rather than EXPECT, as tasks[0] is read below.
  ASSERT_GE(timers.size(), 5u);
  ASSERT_GE(tasks.size(), 5u);
  for (const auto* list : {&timers, &tasks}) {
    for (const json& tick : *list) EXPECT_TRUE(tick["onUiThread"]) << tick.dump();
  }
  EXPECT_NE(tasks[0]["postedFrom"], 0);

  // The window: class, style, title; the view parented to it, filling its client area, focused.
  const json& snapshot = FirstSnapshot(run);
  const json& window = snapshot["window"];
  EXPECT_EQ(window["className"], "HOST_RUNNER_WIN32_WINDOW");
  EXPECT_EQ(window["title"], "kovrel");
  EXPECT_TRUE(window["visible"]);
  EXPECT_EQ(window["style"].get<unsigned long>() & WS_OVERLAPPEDWINDOW, static_cast<unsigned long>(WS_OVERLAPPEDWINDOW));
  // The system adds WS_EX_WINDOWEDGE to a framed window by itself, so that bit is masked out.
  EXPECT_EQ(window["exStyle"].get<unsigned long>() & ~static_cast<unsigned long>(WS_EX_WINDOWEDGE), 0u)
      << "no extended style of its own";
  const json& windowClass = snapshot["class"];
  EXPECT_EQ(windowClass["style"], CS_HREDRAW | CS_VREDRAW);
  EXPECT_TRUE(windowClass["icon101"]);
  EXPECT_TRUE(windowClass["arrowCursor"]);
  EXPECT_FALSE(windowClass["brush"]);
  EXPECT_FALSE(windowClass["menu"]);
}

// No shown event may come here, so a timer line ends the run instead: the window must still be
// hidden after enough 50 ms ticks for n to reach 12.
TEST(HostStart, AWithheldFirstFrameKeepsTheWindowHidden) {
  const RunResult run = RunWithScript({{"withholdFirstFrame", true}, {"ticks", {{"timerMs", 50}}}},
                                      [](const json& line) { return line.value("n", 0) >= 12 && line.value("event", "") == "timer"; });
  EXPECT_EQ(run.Count("event", "frame"), 0);
  EXPECT_EQ(run.Count("event", "shown"), 0);
}

// The expected window rectangle in physical pixels: 10, 1280 and 720 times dpi / 96, fractions
// dropped. At 120 the origin is 10 * 1.25 = 12.5, so 12, and the size is 1600 by 900.
struct DpiCase {
  DWORD dpi;
  int origin;
  int width;
  int height;
};

class HostDpi : public ::testing::TestWithParam<DpiCase> {};

TEST_P(HostDpi, ScalesOriginAndSizeAndFillsTheClientAreaWithTheView) {
  const DpiCase& c = GetParam();
  ScreenDpi dpi(c.dpi);
  const RunResult run = RunWithScript(ShownScript(), UntilEvent("snapshot", "shown"));
  EXPECT_EQ(run.Lines("call", "dpiForMonitor").at(0)["dpi"], c.dpi);
  const json& snapshot = FirstSnapshot(run);
  const json& window = snapshot["window"];
  EXPECT_EQ(window["x"], c.origin);
  EXPECT_EQ(window["y"], c.origin);
  EXPECT_EQ(window["width"], c.width);
  EXPECT_EQ(window["height"], c.height);

  const json created = run.Lines("call", "createViewController").at(0);
  EXPECT_EQ(created["width"], window["clientWidth"]) << "the view starts with the client area's size";
  EXPECT_EQ(created["height"], window["clientHeight"]);
  const json& view = snapshot["view"];
  EXPECT_TRUE(view["parentIsWindow"]);
  EXPECT_EQ(view["x"], 0);
  EXPECT_EQ(view["y"], 0);
  EXPECT_EQ(view["width"], window["clientWidth"]);
  EXPECT_EQ(view["height"], window["clientHeight"]);
  EXPECT_TRUE(view["focused"]);
}

INSTANTIATE_TEST_SUITE_P(Monitors, HostDpi,
                         ::testing::Values(DpiCase{96, 10, 1280, 720}, DpiCase{120, 12, 1600, 900},
                                           DpiCase{144, 15, 1920, 1080}),
                         [](const auto& tested) { return std::to_string(tested.param.dpi); });

// The value is nullopt for an absent setting, a number for a DWORD and a string for text. The
// attribute is the inverse of the number: 0 gives 1 (dark), 1 gives 0 (light).
struct ThemeCase {
  const char* name;
  std::optional<json> value;
  std::vector<DWORD> darkModeValues;  // of the attribute calls, in order
};

class HostTheme : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(HostTheme, SetsTheDarkModeAttributeOnlyFromADword) {
  const ThemeCase& c = GetParam();
  AppTheme theme(c.value);
  const RunResult run = RunWithScript(ShownScript(), UntilEvent("snapshot", "shown"));
  std::vector<DWORD> values;
  for (const json& call : run.dwmCalls) {
    EXPECT_EQ(call["attribute"], 20);
    EXPECT_EQ(call["size"], 4) << "a 4-byte BOOL";
    values.push_back(call["value"].get<DWORD>());
  }
  // For an absent or text value the list must be empty: no attribute call at all, not a call with
  // 0.
  EXPECT_EQ(values, c.darkModeValues);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostTheme,
    ::testing::Values(ThemeCase{"Dark", json(0), {1}}, ThemeCase{"Light", json(1), {0}},
                      ThemeCase{"Missing", std::nullopt, {}}, ThemeCase{"Text", json("0"), {}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(HostTheme, FollowsAChangeWhenTheColourisationMessageComes) {
  AppTheme theme(json(1));
  // The setting 1 at start gives 0. The change to 0 is picked up with the first message and gives
  // 1. The text "1" must be ignored at the second message, or a further 0 would follow.
  const json script = {{"steps", json::array({
                                     {{"afterMs", 20}, {"setTheme", 0}},
                                     {{"afterMs", 20}, {"snapshot", "before"}},
                                     {{"afterMs", 20}, {"send", {{"message", WM_DWMCOLORIZATIONCOLORCHANGED}}}},
                                     {{"afterMs", 20}, {"setTheme", "1"}},
                                     {{"afterMs", 20}, {"send", {{"message", WM_DWMCOLORIZATIONCOLORCHANGED}}}},
                                     {{"afterMs", 20}, {"snapshot", "done"}},
                                 })}};
  const RunResult run = RunWithScript(script, UntilEvent("snapshot", "done"));
  std::vector<DWORD> values;
  for (const json& call : run.dwmCalls) values.push_back(call["value"].get<DWORD>());
  // Light at start, dark once told; a text value afterwards changes nothing.
  EXPECT_EQ(values, (std::vector<DWORD>{0, 1}));
}

TEST(HostMessages, TheEngineSeesEachFirstAndWhatItTakesGetsNoHostHandling) {
  // The script has the engine take only WM_CLOSE. Another window is activated before
  // WM_DPICHANGED, so that a host which activates its own window while moving it would be found
  // out.
  const json script = {
      {"takeMessages", json::array({{{"message", WM_CLOSE}, {"result", 0}}})},
      {"steps", json::array({
                    {{"afterMs", 20}, {"resize", {1000, 600}}},
                    {{"afterMs", 20}, {"send", {{"message", WM_FONTCHANGE}}}},
                    {{"afterMs", 20}, {"post", {{"message", WM_CLOSE}}}},
                    {{"afterMs", 100}, {"snapshot", "afterClose"}},
                    {{"afterMs", 20}, {"activateOther", true}},
                    {{"afterMs", 20},
                     {"send", {{"message", WM_DPICHANGED}, {"wParam", (144 << 16) | 144}, {"rect", {100, 120, 1300, 920}}}}},
                    {{"afterMs", 50}, {"snapshot", "afterDpiChange"}},
                    {{"afterMs", 20}, {"activate", true}},
                    {{"afterMs", 50}, {"snapshot", "done"}},
                })}};
  const RunResult run = RunWithScript(script, UntilEvent("snapshot", "done"));

  // Size: offered to the engine, then the view follows the new client area.
  const int resized = run.IndexOf("event", "snapshot");  // the "resized" snapshot of the resize step
  // A WM_SIZE from creating the window can come before the first frame, so hooks up to that line
  // are skipped. Message and call must both match on one line, hence the loop instead of IndexOf.
  const int sizeHook = [&] {
    for (int i = 0; i < static_cast<int>(run.calls.size()); ++i) {
      const json& line = run.calls[static_cast<size_t>(i)];
      if (line.value("call", "") == "hook" && line["message"] == WM_SIZE && i > run.IndexOf("event", "frame")) return i;
    }
    return -1;
  }();
  ASSERT_GE(sizeHook, 0);
  const json& afterResize = run.calls[static_cast<size_t>(resized)];
  EXPECT_EQ(afterResize["label"], "resized");
  EXPECT_EQ(afterResize["window"]["width"], 1000);
  EXPECT_EQ(afterResize["view"]["width"], afterResize["window"]["clientWidth"]);
  EXPECT_EQ(afterResize["view"]["height"], afterResize["window"]["clientHeight"]);
  const int viewResized = run.IndexOf("event", "viewSize", sizeHook);
  EXPECT_GT(viewResized, sizeHook);

  // Font change: offered first, then the engine reloads its fonts.
  const int fontHook = [&] {
    for (int i = 0; i < static_cast<int>(run.calls.size()); ++i) {
      const json& line = run.calls[static_cast<size_t>(i)];
      if (line.value("call", "") == "hook" && line["message"] == WM_FONTCHANGE) return i;
    }
    return -1;
  }();
  ASSERT_GE(fontHook, 0);
  EXPECT_EQ(run.IndexOf("call", "reloadSystemFonts"), fontHook + 1);

  // A close the engine takes leaves the window open.
  bool closeTaken = false;
  // A hook line for WM_CLOSE is not enough; it must also be marked taken, and a line without that
  // key counts as not taken.
  for (const json& line : run.Lines("call", "hook")) closeTaken = closeTaken || (line["message"] == WM_CLOSE && line.value("taken", false));
  EXPECT_TRUE(closeTaken);
  std::map<std::string, json> snapshots;
  for (const json& line : run.Lines("event", "snapshot")) snapshots[line["label"]] = line;
  EXPECT_TRUE(snapshots["afterClose"]["window"]["visible"]);
  // Left to the host, the close would have shut the engine down, as the Alt+F4 test expects.
  EXPECT_EQ(run.Count("call", "destroyViewController"), 0);

  // DPI change: the window takes the suggested rectangle without being activated.
  const json& afterDpi = snapshots["afterDpiChange"]["window"];
  // The rect holds edges, not a size: 100, 120, 1300, 920 gives a width of 1300 - 100 = 1200 and a
  // height of 920 - 120 = 800. The 144 in both words of wParam is the new DPI for each axis.
  EXPECT_EQ(afterDpi["x"], 100);
  EXPECT_EQ(afterDpi["y"], 120);
  EXPECT_EQ(afterDpi["width"], 1200);
  EXPECT_EQ(afterDpi["height"], 800);
  EXPECT_FALSE(afterDpi["active"]);

  // Activation hands the keyboard focus to the view.
  EXPECT_TRUE(snapshots["done"]["window"]["active"]);
  EXPECT_TRUE(snapshots["done"]["view"]["focused"]);
  // The search starts at otherActivated because the view may have had the focus before; it must
  // come back afterwards.
  EXPECT_GT(run.IndexOf("event", "viewFocus", run.IndexOf("event", "otherActivated")), 0);
}

struct ArgumentsCase {
  const char* name;
  std::wstring commandLine;
  std::vector<std::string> expected;
};

class HostArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(HostArguments, ReachTheEntryPointAsUtf8InOrderWithoutTheProgramName) {
  const ArgumentsCase& c = GetParam();
  const RunResult run = RunWithScript(json::object(), UntilEvent("createViewController"), c.commandLine);
  const json created = run.Lines("call", "createViewController").at(0);
  std::vector<std::string> bytes;
  // Compared as hex digits, so the exact bytes count and a failure prints readably: the bytes c3
  // and a9 become "c3a9". The byte must be unsigned, as a negative char would index outside
  // digits.
  for (const std::string& argument : c.expected) {
    std::string hex;
    for (const unsigned char byte : argument) {
      static const char* digits = "0123456789abcdef";
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
    bytes.push_back(hex);
  }
  EXPECT_EQ(created["argumentBytes"].get<std::vector<std::string>>(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, HostArguments,
    ::testing::Values(
        ArgumentsCase{"None", L"", {}}, ArgumentsCase{"Plain", L"one two", {"one", "two"}},
        ArgumentsCase{"QuotedWithSpaces", L"\"two words\" \"\" last", {"two words", "", "last"}},
        // 2n backslashes before a quote give n and the quote delimits; 2n+1 give n and a quote.
        ArgumentsCase{"QuotesAndBackslashes",
                      L"a\\\"b \"c \\\"d\\\"\" e\\\\\"f g\" h\\i\\\\",
                      {"a\"b", "c \"d\"", "e\\f g", "h\\i\\\\"}},
        ArgumentsCase{"NonAscii", L"\u00e9 \u4e2d\u6587 \U0001F600", {"\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80"}},
        ArgumentsCase{"UnpairedHighSurrogate", std::wstring(L"x ") + L'\xD83D' + L" y", {"x", "", "y"}},
        ArgumentsCase{"UnpairedLowSurrogate", std::wstring(L"x a") + L'\xDE00' + L" y", {"x", "", "y"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

struct FailureCase {
  const char* name;
  FolderLayout layout;
  json script;
};

class HostFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HostFailure, ExitsWithOneAndNeverShowsTheWindow) {
  const FailureCase& c = GetParam();
  ProgramFolder folder({}, c.layout);
  folder.WriteScript(c.script);
  // There is no stop condition: the program has to end by itself, and running into the time limit
  // is a failure.
  const RunResult run = folder.Run();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1u);
  // Creation was tried once and the program gave up before registering plugins, which tells this
  // from a program that never got going.
  EXPECT_EQ(run.Count("call", "createViewController"), 1);
  EXPECT_EQ(run.Count("event", "shown"), 0);
  EXPECT_EQ(run.Count("call", "registrarForPlugin"), 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, HostFailure,
                         ::testing::Values(FailureCase{"NoApplicationLibrary", {true, false, {}}, json::object()},
                                           FailureCase{"NoEngine", {}, {{"failCreation", true}}},
                                           FailureCase{"NoView", {}, {{"noView", true}}}),
                         [](const auto& tested) { return std::string(tested.param.name); });

class HostMissingLibrary : public ::testing::TestWithParam<const char*> {};

// The loader resolves these libraries before any code of the program runs, so the process ends
// with a status code and the engine log stays empty. No script is written, as nothing would read
// it.
TEST_P(HostMissingLibrary, KeepsTheProgramFromStarting) {
  const std::string library = GetParam();
  FolderLayout layout;
  if (library == "kovrel_engine.dll") {
    layout.engine = false;
  } else {
    layout.missingLibraries = {library};
  }
  ProgramFolder folder({}, layout);
  const RunResult run = folder.Run();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, static_cast<DWORD>(0xC0000135)) << "STATUS_DLL_NOT_FOUND";
  EXPECT_TRUE(run.calls.empty()) << "nothing of the program ran";
}

INSTANTIATE_TEST_SUITE_P(Libraries, HostMissingLibrary,
                         ::testing::Values("kovrel_engine.dll", "kovrel_file_selector.dll", "kovrel_geolocation.dll",
                                           "kovrel_permissions.dll", "kovrel_url_launcher.dll"),
                         [](const auto& tested) {
                           // Test names may hold only letters, digits and underscores, so the name
                           // is cut at the dot: kovrel_engine.dll becomes kovrel_engine.
                           std::string name = tested.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(HostExit, AltF4ClosesTheWindowAndTheProgramExitsWithZero) {
  ProgramFolder folder;
  folder.WriteScript(json::object());
  RunOptions options;
  // Runs beside the program. The search waits for a visible window titled exactly kovrel, and so
  // for the first frame too. The focus goes there before the key is sent, or Alt+F4 could reach
  // another window.
  options.whileRunning = [&] {
    // Without a window manager the window has no caption; the key goes to the focused window.
    // (wine's exit status of the Unix shell is not reliable; the program's exit tells.)
    RunUnixShell(
        "id=$(xdotool search --sync --onlyvisible --name '^kovrel$' | head -n 1) && "
        "xdotool windowfocus --sync $id && xdotool key alt+F4");
  };
  const RunResult run = folder.Run(options);
  EXPECT_FALSE(run.timedOut);
  // An exit code of 0 only counts if the program ended by itself and was not ended by the test.
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.Count("call", "destroyViewController"), 1) << "the engine was shut down";
  const int close = [&] {
    for (int i = 0; i < static_cast<int>(run.calls.size()); ++i) {
      if (run.calls[static_cast<size_t>(i)].value("call", "") == "hook" && run.calls[static_cast<size_t>(i)]["message"] == WM_CLOSE) return i;
    }
    return -1;
  }();
  EXPECT_GE(close, 0) << "the close went through the engine's hook first";
}
