#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>

#include <vector>

#include "kovrel/toolkit/lifecycle.h"

using kovrel::toolkit::AppLifecycleState;
using kovrel::toolkit::LifecycleObserver;

namespace {

class RefusingWindow : public QWidget {
 public:
  bool refuse = true;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (refuse) event->ignore();
  }
};

struct Recorder {
  explicit Recorder(LifecycleObserver& observer) {
    QObject::connect(&observer, &LifecycleObserver::stateChanged, [this](AppLifecycleState s) { states.push_back(s); });
  }
  std::vector<AppLifecycleState> states;
};

void settle() { QCoreApplication::processEvents(); }

}  // namespace

TEST(LifecycleObserver, MinimiseRestoreAndCloseOfTheWindow) {
  LifecycleObserver observer;
  Recorder recorder(observer);
  RefusingWindow window;
  auto* child = new QWidget(&window);
  window.show();
  observer.watch(child);  // follows the child's top-level window

  // The platform confirms each change with an event of its own; let it arrive before the next.
  window.setWindowState(Qt::WindowMinimized);
  settle();
  window.setWindowState(Qt::WindowMaximized);
  settle();
  window.setWindowState(Qt::WindowNoState);  // not a resume: it was not paused
  settle();
  window.close();
  settle();
  EXPECT_TRUE(window.isVisible());
  window.hide();  // hiding is not closing
  window.show();
  settle();
  window.refuse = false;
  window.close();  // reported at once: the program may quit before the next turn of the loop

  EXPECT_EQ(recorder.states, (std::vector<AppLifecycleState>{AppLifecycleState::paused, AppLifecycleState::resumed,
                                                             AppLifecycleState::detached}));
  EXPECT_EQ(observer.state(), AppLifecycleState::detached);
}

TEST(LifecycleObserver, TestsCanReportStatesAndRepeatsAreDropped) {
  LifecycleObserver observer;
  Recorder recorder(observer);
  observer.notify(AppLifecycleState::paused);
  observer.notify(AppLifecycleState::paused);
  observer.notify(AppLifecycleState::resumed);
  EXPECT_EQ(recorder.states, (std::vector<AppLifecycleState>{AppLifecycleState::paused, AppLifecycleState::resumed}));
}
