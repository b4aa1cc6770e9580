// The contract of the embedding interface, run against every engine that serves it: the Qt engine
// on Linux and the test engine under wine. Only portable operations: creation, frames, registrars,
// channels with JSON in and out, answers later and from other threads, DPI, output resync.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kovrel/engine/embedding.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <QCoreApplication>
#include <QDeadlineTimer>
#endif

// C linkage keeps the name unmangled, so that this C++ file links against the function compiled as
// C.
extern "C" int kovrel_embedding_c_functions(void);

using nlohmann::json;

namespace {

#if defined(_WIN32)
// The prefix is pasted onto the token itself, so the argument must be a string literal, not a
// variable.
#define KOVREL_TEXT16(text) L##text
constexpr const wchar_t* kSeparator = L"\\";
#else
#define KOVREL_TEXT16(text) u##text
constexpr const char16_t* kSeparator = u"/";
#endif

// Runs the UI thread's events until `done` or the deadline.
bool pumpUntil(const std::function<bool()>& done, int deadlineMs = 10'000) {
  // The steady clock keeps the deadline right when the system time is changed during a test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  while (!done()) {
    // The condition is tested first: one that already holds returns true without any event being
    // processed, whatever the deadline.
    if (std::chrono::steady_clock::now() > deadline) return false;
#if defined(_WIN32)
    MSG message;
    // Empties the whole queue before the condition is tested again; the short sleep afterwards
    // keeps the wait from taking a full core.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(2);
#else
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
#endif
  }
  return true;
}

// Gives a path relative to the working directory: "app.so" becomes data/app.so on Linux and
// data\app.so on Windows.
std::basic_string<KovrelChar16> dataPath(const KovrelChar16* name) {
  return std::basic_string<KovrelChar16>(KOVREL_TEXT16("data")) + kSeparator + name;
}

// Owns one view controller for the length of a test. The engine and view are taken from the
// controller and have no release of their own; destroying the controller is the only clean-up,
// also when creation gave neither of them.
struct Controller {
  explicit Controller(const KovrelChar16* appLibrary = KOVREL_TEXT16("app.so")) {
    assets = dataPath(KOVREL_TEXT16("assets"));
    icu = dataPath(KOVREL_TEXT16("icudtl.dat"));
    app = dataPath(appLibrary);
    // The second argument holds a two-byte UTF-8 character. The array ends with this constructor,
    // while the Qt engine runs the entry point later from the event loop, so creation has to take
    // its own copy.
    const char* arguments[] = {"first", "zweite \xc3\xa9"};
    KovrelProject project{};
    // Tells the engine which size of the structure the caller was compiled with. The braces above
    // zero the rest, so entry_point stays null and no name is asked for.
    project.struct_size = sizeof project;
    project.assets_path = assets.c_str();
    project.icu_data_path = icu.c_str();
    project.app_library_path = app.c_str();
    project.entry_point_argument_count = 2;
    project.entry_point_arguments = arguments;
    controller = KovrelViewControllerCreate(320, 200, &project);
    engine = KovrelViewControllerGetEngine(controller);
    view = KovrelViewControllerGetView(controller);
  }
  ~Controller() { KovrelViewControllerDestroy(controller); }

  std::basic_string<KovrelChar16> assets, icu, app;
  KovrelViewControllerRef controller = nullptr;
  KovrelEngineRef engine = nullptr;
  KovrelViewRef view = nullptr;
};

// One call's answer, as the callback got it.
struct Answer {
  // Set by the callback and polled by invoke(). An empty errorCode afterwards means that the call
  // succeeded.
  bool arrived = false;
  bool onCallingThread = false;
  std::thread::id thread;
  json result;
  std::string errorCode, errorMessage;
  json errorDetails;
};

// Turns the asynchronous call into a blocking one: it sends the call, then pumps events until the
// callback has filled the answer. It must run on the UI thread, because the pumping is what lets
// the reply be delivered.
Answer invoke(KovrelEngineRef engine, const char* channel, const char* method, const char* arguments) {
  Answer answer;
  const auto caller = std::this_thread::get_id();
  struct Context {
    Answer* answer;
    std::thread::id caller;
  } context{&answer, caller};
  // A C callback cannot carry captures, so the answer and the caller's thread id travel through
  // userData. Both live on this stack frame, which the pumping below keeps alive while it waits.
  KovrelEngineInvokeMethod(
      engine, channel, method, arguments,
      [](const KovrelMethodResponse* response, void* userData) {
        auto* delivery = static_cast<Context*>(userData);
        Answer& got = *delivery->answer;
        got.arrived = true;
        got.onCallingThread = std::this_thread::get_id() == delivery->caller;
        // The error code alone tells failure from success; message and details are optional. On
        // success result_json is parsed without a null check, so even an empty result has to
        // arrive as JSON text.
        if (response->error_code) {
          got.errorCode = response->error_code;
          got.errorMessage = response->error_message ? response->error_message : "";
          got.errorDetails = response->error_details_json ? json::parse(response->error_details_json) : json();
        } else {
          got.result = json::parse(response->result_json);
        }
      },
      &context);
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
  // void.
  EXPECT_TRUE(pumpUntil([&] { return answer.arrived; })) << method << " was never answered";
  return answer;
}

// A plugin that answers each method its own way.
void plugin(const char* method, const char* arguments, KovrelMethodReplyRef reply, void*) {
  const std::string name = method;
  if (name == "echo") {
    // Returns what the handler really received, so a test can compare it with what was sent.
    // Missing arguments must reach this point as JSON text, since they are parsed unconditionally.
    // The temporary string from dump() lives until the reply call returns.
    KovrelMethodReplySuccess(reply, json{{"method", name}, {"arguments", json::parse(arguments)}}.dump().c_str());
  } else if (name == "fail") {
    KovrelMethodReplyError(reply, "readError", "cannot read it", R"({"path": "x", "tries": 2})");
  } else if (name == "failBare") {
    KovrelMethodReplyError(reply, "launchFailed", nullptr, nullptr);
  } else if (name == "nothing") {
    KovrelMethodReplySuccess(reply, nullptr);
  } else if (name == "garbage") {
    // The text is no JSON on purpose: the caller is expected to get KOVREL_ERROR_INVALID_JSON
    // instead of a result.
    KovrelMethodReplySuccess(reply, "{not json");
  } else if (name == "later") {
    // Answered from a worker thread after the handler has returned.
    std::thread([reply, value = json::parse(arguments)] {
      // The pause lets the handler return first, so the reply handle is used after its call has
      // ended. The arguments were parsed before the thread started, because their pointer need not
      // outlive the handler.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      KovrelMethodReplySuccess(reply, json{{"late", value}}.dump().c_str());
    }).detach();
  } else {
    KovrelMethodReplyError(reply, KOVREL_ERROR_NOT_IMPLEMENTED, method, nullptr);
  }
}

}  // namespace

TEST(EmbeddingContract, IsPlainC) { EXPECT_EQ(kovrel_embedding_c_functions(), 18); }

TEST(EmbeddingContract, CreatesTheEngineAndAViewAndRunsEachNextFrameCallbackOnce) {
  Controller created;
  ASSERT_NE(created.controller, nullptr);
  ASSERT_NE(created.engine, nullptr);
  ASSERT_NE(created.view, nullptr);
  EXPECT_NE(KovrelViewGetNativeWindow(created.view), nullptr);

  // The counters are handed over as userData, so they must stay in place until their callbacks
  // have run.
  int first = 0, second = 0;
  KovrelEngineAddNextFrameCallback(created.engine, [](void* count) { ++*static_cast<int*>(count); }, &first);
  // Callbacks wait for a painted frame, and the view is not shown here, so without this request
  // none would come.
  KovrelViewControllerForceRedraw(created.controller);
  ASSERT_TRUE(pumpUntil([&] { return first == 1; }));

  // Registered after the first callback has fired: if the engine kept old callbacks, this second
  // frame would raise first to 2.
  KovrelEngineAddNextFrameCallback(created.engine, [](void* count) { ++*static_cast<int*>(count); }, &second);
  KovrelViewControllerForceRedraw(created.controller);
  ASSERT_TRUE(pumpUntil([&] { return second == 1; }));
  // The condition never holds, so this simply pumps for 100 ms and gives a wrongly repeated
  // callback time to show up in the counts.
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  // Fonts, output streams and a message no engine takes: callable at any time.
  KovrelEngineReloadSystemFonts(created.engine);
  KovrelEngineResyncOutputStreams();
  // An arbitrary non-zero value, which shows that a message nobody handles leaves the caller's
  // result untouched.
  intptr_t result = 7;
  EXPECT_FALSE(KovrelViewControllerHandleTopLevelWindowMessage(created.controller, nullptr, 0x0400 /* WM_USER */, 0,
                                                               0, &result));
  EXPECT_EQ(result, 7);
}

// A failed load still gives a controller, only with null engine and view, and it is destroyed like
// any other. A null project is different: it gives no controller at all.
TEST(EmbeddingContract, AMissingApplicationLibraryGivesAControllerWithoutEngineOrView) {
  Controller created(KOVREL_TEXT16("no-such-app.so"));
  ASSERT_NE(created.controller, nullptr);
  EXPECT_EQ(created.engine, nullptr);
  EXPECT_EQ(created.view, nullptr);
  EXPECT_EQ(KovrelViewControllerCreate(10, 10, nullptr), nullptr);
}

TEST(EmbeddingContract, KeepsOneRegistrarPerPluginName) {
  Controller created;
  ASSERT_NE(created.engine, nullptr);
  KovrelPluginRegistrarRef files = KovrelEngineGetRegistrarForPlugin(created.engine, "kovrel_file_selector");
  KovrelPluginRegistrarRef urls = KovrelEngineGetRegistrarForPlugin(created.engine, "kovrel_url_launcher");
  ASSERT_NE(files, nullptr);
  EXPECT_NE(files, urls);
  // Registrars are compared by address: asking again under the same name must return the existing
  // object, not an equal new one.
  EXPECT_EQ(KovrelEngineGetRegistrarForPlugin(created.engine, "kovrel_file_selector"), files);
  EXPECT_EQ(KovrelPluginRegistrarGetEngine(files), created.engine);
  EXPECT_EQ(KovrelPluginRegistrarGetView(files), created.view);
}

TEST(EmbeddingContract, ChannelsCarryJsonBothWaysAndErrorsWithTheirParts) {
  Controller created;
  ASSERT_NE(created.engine, nullptr);
  KovrelPluginRegistrarRef registrar = KovrelEngineGetRegistrarForPlugin(created.engine, "kovrel_contract");
  KovrelPluginRegistrarSetMethodHandler(registrar, "kovrel/contract", plugin, nullptr);

  // Picks values that a conversion could damage: an integer beyond 32 bits, a negative, a
  // fraction, a null, and characters of two, three and four UTF-8 bytes, the last of which needs a
  // surrogate pair in UTF-16.
  const json arguments = {{"acceptedTypeGroups", json::array({{{"label", "Bilder"}, {"extensions", {"png", "jpg"}}}})},
                          {"size", 1234567890123},
                          {"negative", -5},
                          {"ratio", 0.5},
                          {"flag", true},
                          {"none", nullptr},
                          {"text", "\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"}};
  Answer echoed = invoke(created.engine, "kovrel/contract", "echo", arguments.dump().c_str());
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas.
  EXPECT_EQ(echoed.result, (json{{"method", "echo"}, {"arguments", arguments}}));
  EXPECT_TRUE(echoed.onCallingThread);

  // A null arguments pointer is allowed and reaches the handler as JSON null.
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "echo", nullptr).result["arguments"], nullptr);
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "echo", "[1, \"two\"]").result["arguments"], json({1, "two"}));
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "echo", "\"text\"").result["arguments"], "text");
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "nothing", "{}").result, nullptr);

  const Answer failed = invoke(created.engine, "kovrel/contract", "fail", "{}");
  EXPECT_EQ(failed.errorCode, "readError");
  EXPECT_EQ(failed.errorMessage, "cannot read it");
  EXPECT_EQ(failed.errorDetails, (json{{"path", "x"}, {"tries", 2}}));
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "failBare", "{}").errorCode, "launchFailed");
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "unknown", "{}").errorCode, KOVREL_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "garbage", "{}").errorCode, KOVREL_ERROR_INVALID_JSON);
  // Broken arguments are reported to the caller as an error, just like a broken result in the line
  // above.
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "echo", "{oops").errorCode, KOVREL_ERROR_INVALID_JSON);
  EXPECT_EQ(invoke(created.engine, "kovrel/nobody", "echo", "{}").errorCode, KOVREL_ERROR_MISSING_PLUGIN);

  // A null handler unregisters the channel, so the next call is answered like one to a channel
  // that never had a handler.
  KovrelPluginRegistrarSetMethodHandler(registrar, "kovrel/contract", nullptr, nullptr);
  EXPECT_EQ(invoke(created.engine, "kovrel/contract", "echo", "{}").errorCode, KOVREL_ERROR_MISSING_PLUGIN);
}

TEST(EmbeddingContract, AnswersFromAWorkerThreadArriveOnTheUiThread) {
  Controller created;
  ASSERT_NE(created.engine, nullptr);
  KovrelPluginRegistrarSetMethodHandler(KovrelEngineGetRegistrarForPlugin(created.engine, "kovrel_contract"),
                                        "kovrel/contract", plugin, nullptr);
  // The worker wraps the arguments, so {"n": 3} comes back as {"late": {"n": 3}}. It replies on
  // its own thread, yet the callback must run on the thread that called.
  const Answer late = invoke(created.engine, "kovrel/contract", "later", "{\"n\": 3}");
  EXPECT_EQ(late.result, (json{{"late", {{"n", 3}}}}));
  EXPECT_TRUE(late.onCallingThread);
}

// A null monitor stands for the primary one. 96 DPI is a scale of 100 %, so the test needs an
// unscaled primary screen.
TEST(EmbeddingContract, ThePrimaryMonitorHas96Dpi) { EXPECT_EQ(KovrelGetDpiForMonitor(nullptr), 96u); }
