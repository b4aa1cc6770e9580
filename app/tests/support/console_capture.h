/*
 * Swaps in its own Qt message handler on construction and puts the previous one back on
 * destruction; in between, messages are stored rather than passed on. Qt's handler is a plain
 * function pointer, so handle() finds the object through the static _current, which leaves room
 * for one capture at a time.
 */
#pragma once

// Collects the console lines printed while it lives.

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <string>
#include <vector>

namespace kovrel::app::testing {

class ConsoleCapture {
 public:
  ConsoleCapture() : _previous(qInstallMessageHandler(&ConsoleCapture::handle)) { _current = this; }
  ~ConsoleCapture() {
    qInstallMessageHandler(_previous);
    _current = nullptr;
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  const std::vector<std::string>& lines() const { return _lines; }
  bool has(const std::string& line) const { return std::find(_lines.begin(), _lines.end(), line) != _lines.end(); }
  bool hasPrefix(const std::string& prefix) const {
    // rfind with position 0 tries a match only at the start of the line.
    return std::any_of(_lines.begin(), _lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (_current) _current->_lines.push_back(message.toStdString());
  }
  static inline ConsoleCapture* _current = nullptr;
  QtMessageHandler _previous = nullptr;
  std::vector<std::string> _lines;
};

}  // namespace kovrel::app::testing
