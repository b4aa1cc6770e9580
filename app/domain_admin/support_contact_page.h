#pragma once

// The portal's "Support – Contact Us": whom to write to for technical support, billing and sales
// (the deployment's addresses), and where the program is offered. Every line can be selected and
// copied; the addresses are texts, not links.

#include <QWidget>

namespace kovrel::app {

class SupportContactPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Support \u2013 Contact Us";

  explicit SupportContactPage(QWidget* parent = nullptr);
};

}  // namespace kovrel::app
