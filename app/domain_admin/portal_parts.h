#pragma once

// What the administrators' pages share: their title bars, the account tables' look, messages in
// place of a page's content, their snack bars and their console lines.

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QPushButton;
class QToolButton;

namespace kovrel::toolkit {
class Clock;
class SelectableTable;
class SnackBar;
class Timers;
}  // namespace kovrel::toolkit

namespace kovrel::app::portal {

// Shown in place of a page's content when the usage figures could not be fetched.
inline constexpr const char* kFiguresFailed = "Could not load the domain's figures.";

void console(const QString& line);
// The context's timers tell the time too (the system's clock, or a test's): what moves with time,
// such as the slide carousel, takes its time from them.
toolkit::Clock& clockOf(toolkit::Timers& timers);
// A failure's text for the console and for messages that quote it: the code of a cloud refusal.
QString errorText(const std::exception& error);

// A title bar: the portal's blue for pages, a light band for the sections inside the portal.
class TitleBar : public QWidget {
  Q_OBJECT

 public:
  enum class Style { page, section };

  TitleBar(Style style, const QString& title, QWidget* parent = nullptr);

  // The standard back control, before the title.
  QToolButton* addBack(std::function<void()> onBack);
  // At the right, in the order added.
  QToolButton* addIconAction(const QIcon& icon, const QString& tooltip, std::function<void()> onTap);
  // A text button; `emphasised` makes it bold.
  QPushButton* addTextAction(const QString& text, std::function<void()> onTap, bool emphasised = true);
  // Any control of the caller's, at the right.
  void addTrailing(QWidget* widget);
  // What comes before the title (the portal's logo).
  void addLeading(QWidget* widget);

  QLabel* title() const { return _title; }
  QColor textColour() const;

 private:
  Style _style;
  QHBoxLayout* _row;
  QLabel* _title;
  int _leadingCount = 0;
};

// The portal's dialogs, drawn inside the window (toolkit::openInWindow): a bold title, the text,
// room for more (the password prompt's field) and the buttons the caller adds, at the right in the
// order added. Each button only runs its action: the action closes the dialog when it is done.
class PortalDialog : public QDialog {
  Q_OBJECT

 public:
  PortalDialog(const QString& title, const QString& text, QWidget* parent = nullptr);

  QPushButton* addButton(const QString& text, std::function<void()> onTap);
  QVBoxLayout* body() const { return _body; }
  QLabel* textLabel() const { return _text; }
  // The dialog's title and text and its buttons' texts, as shown.
  QStringList texts() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* _body;
  QLabel* _text;
  QHBoxLayout* _buttons;
};

// A notice with one closing button; a press beside it closes it too.
PortalDialog* showNotice(QWidget* anchor, const QString& title, const QString& text, const QString& button);

// A centred line of text in place of a page's content (an error state).
QLabel* centredMessage(const QString& text, QWidget* parent);

// The account tables of the portal's sections: a "Select" column of radio buttons (one row at a
// time), the given headings in blue bold on a light blue band, black cells, columns sharing the
// width equally.
toolkit::SelectableTable* accountTable(const QStringList& headings, QWidget* parent);

enum class Tone {
  plain,  // the usual bar
  alert,  // red: a refusal the administrator must notice
  hint,   // blue text on the usual bar
};
toolkit::SnackBar* showSnackBar(QWidget* anchor, const QString& text, toolkit::Timers& timers, Tone tone = Tone::plain);

}  // namespace kovrel::app::portal
