#pragma once

// One colleague's record opened from "Change User Account": the names, the mobile number and the
// country to change (the e-mail shown, not changed). "Save" checks the fields and updates the
// record; after a save the page closes and hands the saved values to the section. A save that
// fails keeps the page open, with a snack bar that names the error; the back control closes it
// without a save.

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "domain_admin/account_records.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kovrel::app {

class EditUserPage : public QWidget {
  Q_OBJECT

 public:
  using OnSaved = std::function<void(const cloud::Map& saved)>;

  static constexpr const char* kTitle = "Edit User Accounts";

  // The six fields in their order: the record key and the field's label.
  struct Field {
    const char* key;
    const char* label;
  };
  static const std::array<Field, 6>& fields();

  // The messages of the fields that must not be left empty.
  static constexpr const char* kFirstNameRequired = "Please enter the first name";
  static constexpr const char* kMobileRequired = "Please enter the mobile number";
  static constexpr const char* kCountryRequired = "Please enter the country";

  EditUserPage(const AppContext& context, portal::AccountRecord userDocument, OnSaved onSaved,
               QWidget* parent = nullptr);
  ~EditUserPage() override;

  QLineEdit* input(const char* key) const;
  std::optional<QString> errorOf(const char* key) const;
  QPushButton* saveButton() const { return _saveButton; }
  QToolButton* backButton() const { return _backButton; }
  bool isSaving() const { return _saving; }

  // "Save": checks every field; with all passing, updates the record, then closes the page.
  QCoro::Task<void> saveChanges();

 signals:
  void saveEnded(bool saved);

 private:
  struct Input {
    QLineEdit* edit = nullptr;
    QLabel* error = nullptr;
  };
  bool _validate();
  void _close();

  AppContext _context;
  portal::AccountRecord _userDocument;
  OnSaved _onSaved;
  std::map<std::string, Input> _controllers;
  QPushButton* _saveButton = nullptr;
  QToolButton* _backButton = nullptr;
  bool _saving = false;
};

}  // namespace kovrel::app
