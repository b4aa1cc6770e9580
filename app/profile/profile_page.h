#pragma once

// The signed-in user's own profile: first, middle and last name and mobile number to edit, the
// address and user id shown but fixed, and a picture to choose. "Save" uploads a newly chosen
// picture to "profile_images/<root>/<uid>.jpg" and merges the fields into the user's record; the
// bar also leads to the privacy policy and the terms.
//
// What always holds:
// - The record's path, `email` and `uid` are the signed-in account's, never the fields' texts.
// - A save writes only once the record has been read: before, or for an account without one, it
//   writes nothing and ends with "Error saving profile".
// - `profileImage` changes only with a newly chosen picture: a save without one leaves the stored
//   picture as it is. A failed upload writes nothing.
// - Only a picture the app's image loader would show (within its byte and pixel caps, decodable)
//   can be chosen; any other file is refused at once with "This picture cannot be used".

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "context.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kovrel::app {

class ProfileAvatar;

class ProfilePage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kSaved = "Profile saved successfully";
  static constexpr const char* kSaveFailed = "Error saving profile";
  static constexpr const char* kPictureRefused = "This picture cannot be used";

  explicit ProfilePage(const AppContext& context, QWidget* parent = nullptr);
  ~ProfilePage() override;

  // What the bar's and the avatar's buttons run.
  QCoro::Task<void> pickImage();
  QCoro::Task<void> saveProfile();

  // True once the user's record has been read and found.
  bool hasRecord() const { return _hasRecord; }
  const std::optional<QString>& pickedPicture() const { return _picked; }

  QLineEdit* firstName() const { return _firstName; }
  QLineEdit* middleName() const { return _middleName; }
  QLineEdit* lastName() const { return _lastName; }
  QLineEdit* mobile() const { return _mobile; }
  QLineEdit* email() const { return _email; }
  QLineEdit* uid() const { return _uid; }
  QToolButton* backButton() const { return _back; }
  QPushButton* saveButton() const { return _save; }
  QPushButton* privacyButton() const { return _privacy; }
  QPushButton* termsButton() const { return _terms; }
  ProfileAvatar* avatar() const { return _avatar; }
  QLabel* preview() const { return _preview; }

 signals:
  // The record was read (found or not) or its read failed.
  void loaded();
  // A save ended, either way.
  void saveFinished(bool saved);

 private:
  QCoro::Task<void> _fetchUserData();
  QCoro::Task<void> _saveProfile();
  QCoro::Task<void> _pickImage();
  void _showPicked();
  void _showSnackBar(const QString& text);
  void _push(QWidget* page);

  AppContext _context;
  bool _hasRecord = false;
  QString _recordUid;  // the account whose record the fields hold
  std::optional<QString> _picked;

  QToolButton* _back = nullptr;
  QPushButton* _save = nullptr;
  QPushButton* _privacy = nullptr;
  QPushButton* _terms = nullptr;
  ProfileAvatar* _avatar = nullptr;
  QLabel* _preview = nullptr;
  QLineEdit* _firstName = nullptr;
  QLineEdit* _middleName = nullptr;
  QLineEdit* _lastName = nullptr;
  QLineEdit* _mobile = nullptr;
  QLineEdit* _email = nullptr;
  QLineEdit* _uid = nullptr;
};

// The profile's round picture: the placeholder with a camera over it until a picture is chosen,
// then that picture. A click runs `tapped`.
class ProfileAvatar : public QWidget {
  Q_OBJECT

 public:
  explicit ProfileAvatar(QWidget* parent = nullptr);

  void setPicture(const QImage& picture);
  bool showsPicture() const { return !_picture.isNull(); }

  QSize sizeHint() const override;

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage _placeholder;
  QImage _picture;
};

}  // namespace kovrel::app
