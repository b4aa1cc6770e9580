#pragma once

// The UI engine: it loads the application library named by its project, resolves the entry point
// and runs it on the UI thread, owns the method channels and the plugin registrars, and reports
// drawn frames of its view.
//
// Invariants: create() either returns an engine whose library is loaded and whose entry point is
// resolved, or nothing; the entry point runs at most once, from the event loop after start();
// each next-frame callback runs once, after the first paint of the view that follows its
// registration.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kovrel/engine/entry_point.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/engine/project.h"
#include "kovrel/engine/view.h"

class QLibrary;
class QScreen;

namespace kovrel::engine {

class Engine;

// What a plugin's registration function gets: the channels (and the engine, when there is one:
// plugin tests register against a bare Messenger) under the plugin's name.
class PluginRegistrar {
 public:
  PluginRegistrar(Messenger& messenger, QString pluginName, Engine* engine = nullptr)
      : _messenger(messenger), _engine(engine), _name(std::move(pluginName)) {}
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  Engine* engine() const { return _engine; }
  const QString& pluginName() const { return _name; }
  Messenger& messenger() const { return _messenger; }
  MethodChannel& channel(const QString& name) const { return _messenger.channel(name); }
  // Plugin state that lives as long as the registrar (the engine).
  void keep(std::unique_ptr<QObject> object) { _kept.push_back(std::move(object)); }

 private:
  Messenger& _messenger;
  Engine* _engine;
  QString _name;
  std::vector<std::unique_ptr<QObject>> _kept;
};

class Engine : public QObject {
  Q_OBJECT

 public:
  // Loads the application library and resolves the entry point; nullptr (and `error` set) when
  // either fails.
  static std::unique_ptr<Engine> create(const Project& project, QString* error = nullptr);
  ~Engine() override;

  const Project& project() const { return _project; }
  // The project's asset folder, resolved against the executable's folder.
  QString assetsFolder() const { return Project::resolve(_project.assetsPath); }

  // Queues the entry point on the event loop; false when it has been started before.
  bool start();
  bool entryPointHasRun() const { return _entryPointRan; }

  // The view this engine draws into (set by the view controller), or nullptr.
  View* view() const { return _view; }
  void attachView(View* view);

  Messenger& messenger() { return _messenger; }
  MethodChannel& channel(const QString& name) { return _messenger.channel(name); }
  // One registrar per plugin name, created at first request.
  PluginRegistrar& registrarForPlugin(const QString& pluginName);
  bool hasRegistrar(const QString& pluginName) const { return _registrars.contains(pluginName); }

  void addNextFrameCallback(std::function<void()> callback);
  // Schedules a frame; the frame is drawn even while the view is not shown yet.
  void forceRedraw();
  // Qt follows system font changes by itself; this makes the widgets re-read the application font.
  void reloadSystemFonts();

 signals:
  void frameDrawn();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Engine(Project project, std::unique_ptr<QLibrary> library, EntryPoint entryPoint);
  void runEntryPoint();
  void onPainted();

  Project _project;
  std::unique_ptr<QLibrary> _library;
  EntryPoint _entryPoint;
  bool _started = false;
  bool _entryPointRan = false;
  QPointer<View> _view;
  Messenger _messenger;
  std::map<QString, std::unique_ptr<PluginRegistrar>> _registrars;
  std::vector<std::function<void()>> _nextFrame;
  bool _frameQueued = false;
};

// The DPI of `screen` (96 is 100 %); 96 without a screen.
int dpiOfScreen(const QScreen* screen);
// The DPI of the screen nearest to `point` (global coordinates).
int dpiNearestTo(const QPoint& point);

}  // namespace kovrel::engine
