#pragma once

// The product's legal texts, each a page of its own opened from the profile page: the terms and
// conditions and the privacy policy. One selectable text per page, a title line, an introduction
// and six numbered sections; "Back" closes the page, "Home" goes back to the first page of the
// stack (the home page), closing the profile page as well. They read and write nothing.

#include <QString>
#include <QWidget>

#include <vector>

class QPushButton;
class QTextEdit;

namespace kovrel::app {

class PageBar;

// One section: its numbered heading and its body.
struct LegalSection {
  QString heading;
  QString body;
};

struct LegalText {
  QString title;
  QString introduction;
  std::vector<LegalSection> sections;
};

LegalText termsAndConditionsText();
LegalText privacyPolicyText();

class LegalPage : public QWidget {
  Q_OBJECT

 public:
  LegalPage(const QString& barTitle, LegalText text, QWidget* parent = nullptr);

  const LegalText& text() const { return _text; }
  QTextEdit* body() const { return _body; }
  QPushButton* backButton() const { return _back; }
  QPushButton* homeButton() const { return _home; }

 private:
  LegalText _text;
  QTextEdit* _body;
  QPushButton* _back;
  QPushButton* _home;
};

class TermsAndConditionsPage : public LegalPage {
  Q_OBJECT

 public:
  explicit TermsAndConditionsPage(QWidget* parent = nullptr);
};

class PrivacyPolicyPage : public LegalPage {
  Q_OBJECT

 public:
  explicit PrivacyPolicyPage(QWidget* parent = nullptr);
};

}  // namespace kovrel::app
