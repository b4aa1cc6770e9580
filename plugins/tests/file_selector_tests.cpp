/*
 * Tests the file selector from two sides. The fixture tests run the real plugin on an engine in a
 * shown window: a call is started as Pending, the test finds the dialog among the top-level
 * widgets, drives it, and then collects the result. The last test replaces the plugin with a
 * scripted handler on a bare Messenger, to check what the client sends and which answers it
 * accepts. In the dialog tests the call has to be left running while the dialog is driven, because
 * waiting for its result first would block the steps that end it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QVariantMap>

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "kovrel/engine/view_controller.h"
#include "kovrel/plugins/file_selector.h"
#include "support.h"

using kovrel::engine::ChannelError;
using kovrel::engine::Messenger;
using kovrel::engine::Project;
using kovrel::engine::ViewController;
using kovrel::engine::testing::run;
using kovrel::engine::testing::waitUntil;
using kovrel::plugins::testing::errorCode;
using kovrel::plugins::testing::Pending;
using namespace kovrel::plugins;

namespace {

// Takes variants rather than typed values so that tests can also build answers with wrong types,
// such as a number for the name.
QVariantMap fileAnswer(QVariant name, QVariant path, QVariant size) {
  return QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("path"), path}, {QStringLiteral("size"), size}};
}

// Hidden dialogs are skipped, so a dialog that has been closed but not yet deleted is not mistaken
// for the one a new call opens.
QFileDialog* visibleFileDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Returns null if the wait ends without a dialog, so callers assert on the result before using it.
QFileDialog* waitForFileDialog() {
  QFileDialog* dialog = nullptr;
  waitUntil([&] { return (dialog = visibleFileDialog()) != nullptr; });
  return dialog;
}

// Unlike visibleFileDialog this counts hidden dialogs too, since the teardown check is about
// deletion and not just closing.
bool anyFileDialogLeft() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QFileDialog*>(widget)) return true;
  }
  return false;
}

// QFileDialog's own accept() is protected; through QDialog it runs with its checks.
void accept(QDialog* dialog) { dialog->accept(); }

// The size on disk is what the plugin should report, so exactly `size` bytes are written; QFile
// closes and flushes when it leaves scope. A failed open ends only this helper, not the calling
// test.
void writeFile(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(size, 'x'));
}

// The plugin as the runner registers it: on an engine whose view sits in the program's window.
class FileDialogTest : public ::testing::Test {
 protected:
  // The order matters: the engine must exist before the registrar is requested, and the view must
  // sit in the window for the dialog to get that window as its parent.
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    Project project = Project::fromDataFolder(QStringLiteral("data"));
    project.appLibraryPath = QStringLiteral(KOVREL_TEST_APP_PATH);
    controller = std::make_unique<ViewController>(640, 480, project);
    ASSERT_NE(controller->engine(), nullptr) << controller->error().toStdString();
    window = std::make_unique<QWidget>();
    (new QVBoxLayout(window.get()))->addWidget(controller->view());
    window->show();
    registerFileSelectorPlugin(controller->engine()->registrarForPlugin(QString::fromLatin1(kFileSelectorPluginName)));
    client = std::make_unique<FileSelectorClient>(controller->engine()->messenger());
  }

  void TearDown() override {
    // Polls instead of checking once, because a dialog may outlive the end of its call by a few
    // turns of the event loop.
    EXPECT_TRUE(waitUntil([] { return !anyFileDialogLeft(); })) << "every dialog goes when its call ends";
  }

  // Members are destroyed from last to first: the client goes before the window, the window before
  // the controller whose messenger the client was built on, and the folder last.
  QTemporaryDir folder;
  std::unique_ptr<ViewController> controller;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<FileSelectorClient> client;
};

}  // namespace

TEST_F(FileDialogTest, AnswersTheChosenFileOrNothingWhenCancelled) {
  const QString photo = folder.filePath(QStringLiteral("holiday photo.png"));
  writeFile(photo, 1234);
  writeFile(folder.filePath(QStringLiteral("notes.txt")), 5);
  // Three kinds of group are covered: by extension, by MIME type, and one with neither, which
  // should accept any file.
  FileTypeFilter filter = imageFileFilter();
  filter.groups << FileTypeGroup{QStringLiteral("Documents"), {}, {QStringLiteral("application/pdf")}}
                << FileTypeGroup{QStringLiteral("All files"), {}, {}};

  // Pending starts the call at once and returns, leaving the test free to operate the dialog.
  Pending chosen(client->openFile(filter, OpenFileOptions{folder.path(), QStringLiteral("Attach")}));
  QFileDialog* dialog = waitForFileDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parentWidget(), window.get());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  // The MIME type application/pdf is expected as the pattern *.pdf, and the empty group as *. The
  // group labels and their order are kept.
  EXPECT_EQ(dialog->nameFilters(),
            (QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"),
                         QStringLiteral("Documents (*.pdf)"), QStringLiteral("All files (*)")}));
  // Both sides go through QDir, so they are compared in the same absolute form.
  EXPECT_EQ(dialog->directory().absolutePath(), QDir(folder.path()).absolutePath());
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Attach");
  EXPECT_FALSE(chosen.done()) << "the call waits for the user";
  dialog->selectFile(photo);
  accept(dialog);
  // The name is the last part of the path with its space intact, and 1234 is the byte count
  // written above.
  EXPECT_EQ(chosen.result(), (SelectedFile{QStringLiteral("holiday photo.png"), photo, 1234}));

  // The second call on the same client shows that the first left nothing behind, and that a cancel
  // is an empty result, not an error.
  Pending cancelled(client->openFile());
  dialog = waitForFileDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("All Files (*)")}) << "no groups: any file";
  dialog->reject();
  EXPECT_EQ(cancelled.result(), std::nullopt);
}

// A named pipe stands in for a file that exists and can be chosen but is not a regular file with a
// size. The call must then fail with kReadError rather than answer with a made-up size.
TEST_F(FileDialogTest, AChosenFileWithoutASizeIsAReadError) {
  const QString pipe = folder.filePath(QStringLiteral("pipe.png"));
  ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  // "openFiles" differs from the served "openFile" by one letter; the plugin must refuse it
  // without opening a dialog.
  EXPECT_EQ(errorCode(controller->engine()->channel(QString::fromLatin1(kFileSelectorChannel))
                          .invokeMethod(QStringLiteral("openFiles"))),
            kovrel::engine::kNotImplemented);
  Pending chosen(client->openFile());
  QFileDialog* dialog = waitForFileDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->selectFile(pipe);
  accept(dialog);
  EXPECT_EQ(chosen.errorCode(), kReadError);
}

TEST_F(FileDialogTest, ClosingTheWindowUnderTheDialogAnswersNothing) {
  Pending chosen(client->openFile());
  ASSERT_NE(waitForFileDialog(), nullptr);
  // Destroying the window takes its child dialog with it while the call is still pending. The call
  // must then end as a cancel; if it never ended, result() would throw once its wait ran out.
  window.reset();
  EXPECT_EQ(chosen.result(), std::nullopt);
}

TEST(FileSelectorClient, SendsTheFilterAndReadsTheAnswers) {
  Messenger messenger;
  // Shared with the handler, so the test can change the next answer and inspect the last arguments
  // without installing a new handler. The handler reads `answer` on each call.
  auto sent = std::make_shared<QVariant>();
  auto answer = std::make_shared<QVariant>();
  messenger.channel(QString::fromLatin1(kFileSelectorChannel))
      .setMethodCallHandler([sent, answer](const QString& method, const QVariant& arguments) -> QCoro::Task<QVariant> {
        if (method != QLatin1String("openFile")) throw ChannelError(QStringLiteral("wrongMethod"));
        *sent = arguments;
        // The text "fail" is a switch of this test: it makes the handler throw instead of
        // answering.
        if (answer->toString() == QLatin1String("fail")) throw ChannelError(QString::fromLatin1(kReadError));
        co_return QVariant(*answer);  // a copy: QCoro moves from an lvalue it returns
      });
  FileSelectorClient client(messenger);

  *answer = fileAnswer(QStringLiteral("a.png"), QStringLiteral("/tmp/a.png"), qint64(7));
  EXPECT_EQ(run(client.openFile(imageFileFilter(), OpenFileOptions{QStringLiteral("/tmp"), QStringLiteral("Use")})),
            (SelectedFile{QStringLiteral("a.png"), QStringLiteral("/tmp/a.png"), 7}));
  const QVariantMap images{{QStringLiteral("label"), QStringLiteral("Images")},
                           {QStringLiteral("extensions"),
                            QStringList{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")}},
                           {QStringLiteral("mimeTypes"), QStringList()}};
  // Within a group the empty mimeTypes list is still sent, whereas options that were not given
  // leave out their keys, as the next call shows.
  EXPECT_EQ(*sent, (QVariantMap{{QStringLiteral("acceptedTypeGroups"), QVariantList{images}},
                                {QStringLiteral("initialDirectory"), QStringLiteral("/tmp")},
                                {QStringLiteral("confirmButtonText"), QStringLiteral("Use")}}));
  run(client.openFile());
  EXPECT_EQ(*sent, QVariantMap()) << "nothing asked: no keys";

  // What a JSON bridge delivers: null for a cancel, whole numbers as doubles.
  *answer = QVariant::fromValue(nullptr);
  // A variant holding a null pointer and the invalid variant below are different values, and both
  // must read as a cancel.
  EXPECT_EQ(run(client.openFile()), std::nullopt);
  *answer = QVariant();
  EXPECT_EQ(run(client.openFile()), std::nullopt);
  *answer = fileAnswer(QStringLiteral("b"), QStringLiteral("/b"), 4096.0);
  // A double is accepted when it is whole: 4096.0 becomes 4096, while 1.5 is refused further down.
  EXPECT_EQ(run(client.openFile()), (SelectedFile{QStringLiteral("b"), QStringLiteral("/b"), 4096}));

  *answer = QStringLiteral("fail");
  EXPECT_EQ(errorCode(client.openFile()), kReadError);

  // Each entry breaks one rule: plain text instead of a map, no size, a negative size, a
  // fractional size, a size given as text, a name that is a number, an empty path, and a bool. The
  // text "12" shows that sizes are not converted from strings, and `false` that only null counts
  // as a cancel.
  const QVariant unreadable[] = {
      QStringLiteral("/tmp/a.png"),
      QVariantMap{{QStringLiteral("name"), QStringLiteral("a")}, {QStringLiteral("path"), QStringLiteral("/a")}},
      fileAnswer(QStringLiteral("a"), QStringLiteral("/a"), -1),
      fileAnswer(QStringLiteral("a"), QStringLiteral("/a"), 1.5),
      fileAnswer(QStringLiteral("a"), QStringLiteral("/a"), QStringLiteral("12")),
      fileAnswer(7, QStringLiteral("/a"), 1),
      fileAnswer(QStringLiteral("a"), QString(), 1),
      false,
  };
  for (const QVariant& value : unreadable) {
    *answer = value;
    EXPECT_EQ(errorCode(client.openFile()), kInvalidResponse) << value.toString().toStdString();
  }
}
