#pragma once

// The contact form: a topic, a comment of at most 1000 UTF-16 units and "Submit", which hands
// them with the user's address to the server's "sendContactUsEmail". The form is checked only on
// "Submit"; the counter below the comment follows every change and turns red past the limit.
//
// What always holds:
// - One call at a time: "Submit" is ignored while a call runs.
// - The user hears how it ended: "Submission Successful" once the server answers "Emails sent",
//   otherwise (a refusal, a time-out, another answer) "Submission Failed" with the support address.
// - The topic and the comment stay as they are after a submit.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/value.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kovrel::app {

// The data of "sendContactUsEmail".
struct ContactUsRequest {
  std::optional<QString> userEmail;  // the signed-in account's address
  QString selectedOption;            // one of ContactUsPage::topics()
  QString comments;                  // as typed

  cloud::Map toMap() const;
};

class ContactUsPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLimit = 1000;
  static constexpr const char* kFunction = "sendContactUsEmail";
  static constexpr const char* kEmailsSent = "Emails sent";
  static constexpr const char* kEmptyComment = "Please enter your comments";
  static constexpr const char* kTooLong = "Character limit exceeded";
  static constexpr const char* kSucceededTitle = "Submission Successful";
  static constexpr const char* kFailedTitle = "Submission Failed";

  explicit ContactUsPage(const AppContext& context, QWidget* parent = nullptr);

  static const QStringList& topics();
  // The comment's check: empty, past the limit, or fine (an empty text).
  static QString validate(const QString& comment);
  // The dialogs' texts, with the deployment's support address.
  static QString successText();
  static QString failureText();

  // What "Submit" runs; nothing while a call runs.
  QCoro::Task<void> handleSubmit();

  bool isSubmitting() const { return _submitting; }
  int charCount() const { return _charCount; }
  QString chosenTopic() const;

  QComboBox* topicBox() const { return _topic; }
  QLabel* emailLine() const { return _email; }
  QPlainTextEdit* commentField() const { return _comment; }
  QLabel* counter() const { return _counter; }
  // The check's message under the comment; hidden while there is none.
  QLabel* validationMessage() const { return _validation; }
  QPushButton* submitButton() const { return _submit; }
  QToolButton* backButton() const { return _back; }

 signals:
  // A call ended; `sent` once the server answered "Emails sent".
  void submitted(bool sent);

 private:
  void _updateCharCount();
  void _showDialog(const QString& title, const QString& message);

  AppContext _context;
  int _charCount = 0;
  bool _submitting = false;

  QComboBox* _topic;
  QLabel* _email;
  QPlainTextEdit* _comment;
  QLabel* _counter;
  QLabel* _validation;
  QPushButton* _submit;
  QToolButton* _back;
};

}  // namespace kovrel::app
