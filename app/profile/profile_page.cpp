/*
 * Lets the signed-in user edit the profile, through three coroutines that share the page's state.
 * The constructor builds the form and starts the fetch, which fills the fields and notes whose
 * record they hold. Choosing a picture only remembers its path and shows it; nothing is uploaded
 * until a save. A save checks the noted account, copies the fields, uploads the picture if there
 * is one and then writes the record. The page can be closed while any of them waits, so each
 * checks a QPointer to it before touching it again.
 */
#include "profile/profile_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "asset_path.h"
#include "components/icons.h"
#include "components/page_bar.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/storage.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "profile/legal_pages.h"
#include "records/fields.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/async.h"
#include "services/auth/auth_service.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace pages = toolkit::theme::menuPages;

namespace {

QLineEdit* profileField(const QString& label, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setAccessibleName(label);
  field->setMinimumHeight(look::kButtonHeight - 8);
  // The first two arg() calls fill the border colour and the radius; the last one fills the three
  // remaining colours together, in the order focus, disabled text, disabled background.
  field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 0 10px; }"
                                      " QLineEdit:focus { border: 2px solid %3; }"
                                      " QLineEdit:disabled { color: %4; background: %5; }")
                           .arg(look::current().fieldBorder.name())
                           .arg(look::kFieldRadius)
                           .arg(look::current().primary.name(), look::current().mutedText.name(),
                                look::current().surface.name()));
  return field;
}

// The picture scaled to cover a square of `side`, its middle kept.
QPixmap covering(const QImage& picture, int side) {
  // Expanding makes the shorter edge equal to `side`, and the copy cuts the surplus evenly off
  // both ends of the longer one. For a 400 x 200 picture and a side of 100, the scaled picture is
  // 200 x 100 and the cut starts at x = 50, y = 0.
  const QImage scaled = picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return QPixmap::fromImage(scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side));
}

// Turns an absent text into an empty one, so a missing key clears its field. The qualified name
// inside is needed to reach the records' function and not this one.
QString textOf(const cloud::Map& record, const char* key) {
  return records::fields::textOf(record, key).value_or(QString());
}

}  // namespace

ProfileAvatar::ProfileAvatar(QWidget* parent)
    : QWidget(parent), _placeholder(assetPath(QStringLiteral("placeholder_image.png"))) {
  setObjectName(QStringLiteral("profileAvatar"));
  setCursor(Qt::PointingHandCursor);
  setToolTip(QStringLiteral("Choose a picture"));
  setFixedSize(sizeHint());
}

void ProfileAvatar::setPicture(const QImage& picture) {
  _picture = picture;
  update();
}

// The radius doubled is the side of the square; the constructor fixes the widget to it, so layouts
// cannot stretch the circle.
QSize ProfileAvatar::sizeHint() const { return {2 * pages::kProfileAvatarRadius, 2 * pages::kProfileAvatarRadius}; }

void ProfileAvatar::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const int side = std::min(width(), height());
  QPainterPath circle;
  circle.addEllipse(QRectF(0, 0, side, side));
  painter.setClipPath(circle);
  // Both sides are members, so the reference binds without a copy. It stays valid for the whole
  // paint.
  const QImage& shown = showsPicture() ? _picture : _placeholder;
  // With a placeholder that could not be loaded, only the camera is drawn.
  if (!shown.isNull()) painter.drawPixmap(0, 0, covering(shown, side));
  if (!showsPicture()) {
    const int camera = pages::kCameraSize;
    // Centred by halving what the icon leaves free: a side of 120 and an icon of 40 put its corner
    // at 40, 40.
    icons::camera(pages::kCamera).paint(&painter, QRect((side - camera) / 2, (side - camera) / 2, camera, camera));
  }
}

void ProfileAvatar::mouseReleaseEvent(QMouseEvent* event) {
  // The release must fall inside the widget, so a press can be cancelled by dragging away. The
  // test uses the whole square, corners beyond the circle included.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
  QWidget::mouseReleaseEvent(event);
}

ProfilePage::ProfilePage(const AppContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("profilePage"));
  fillPageBackground(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new PageBar(QStringLiteral("Profile"), look::current().surface, look::current().text, this);
  _back = bar->addBackArrow();
  _save = bar->addAction(QStringLiteral("Save"), pages::kProfileAction);
  _privacy = bar->addAction(QStringLiteral("Privacy Policy"), pages::kProfileAction);
  _terms = bar->addAction(QStringLiteral("Terms & Conditions"), pages::kProfileAction);
  column->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Created without a parent because setWidget() below makes the scroll area its owner.
  auto* content = new QWidget();
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(look::kPagePadding, look::kPagePadding, look::kPagePadding, look::kPagePadding);
  body->setSpacing(look::kPagePadding);
  _avatar = new ProfileAvatar(content);
  body->addWidget(_avatar, 0, Qt::AlignHCenter);
  _preview = new QLabel(content);
  _preview->setFixedSize(pages::kPreviewSide, pages::kPreviewSide);
  _preview->hide();
  body->addWidget(_preview, 0, Qt::AlignHCenter);

  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
  form->setVerticalSpacing(look::kSpacing + 4);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  // Adds a row and returns its field; the order of the calls is the order on the page.
  const auto add = [&](const QString& label) {
    QLineEdit* field = profileField(label, content);
    form->addRow(label, field);
    return field;
  };
  _firstName = add(QStringLiteral("First Name"));
  _middleName = add(QStringLiteral("Middle Name"));
  _lastName = add(QStringLiteral("Last Name"));
  _mobile = add(QStringLiteral("Mobile"));
  _email = add(QStringLiteral("Email"));
  _uid = add(QStringLiteral("UID"));
  // Fixed because a save takes both values from the account and would ignore anything typed here.
  _email->setEnabled(false);
  _uid->setEnabled(false);
  auto* formBox = new QWidget(content);
  formBox->setMaximumWidth(pages::kContentWidth);
  formBox->setLayout(form);
  body->addWidget(formBox, 0, Qt::AlignHCenter);
  // Taking the smaller of the two keeps the minimum from exceeding the maximum set above if the
  // content width is ever less than 480.
  formBox->setMinimumWidth(std::min(pages::kContentWidth, 480));
  body->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  connect(_back, &QToolButton::clicked, this, [this] {
    if (auto* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  connect(_save, &QPushButton::clicked, this, [this] { startDetached(_saveProfile(), {}); });
  connect(_privacy, &QPushButton::clicked, this, [this] { _push(new PrivacyPolicyPage()); });
  connect(_terms, &QPushButton::clicked, this, [this] { _push(new TermsAndConditionsPage()); });
  connect(_avatar, &ProfileAvatar::tapped, this, [this] { startDetached(_pickImage(), {}); });

  // Last in the constructor, as the coroutine begins running at once and writes to fields that
  // must exist by then.
  startDetached(_fetchUserData(), {});
}

ProfilePage::~ProfilePage() = default;

QCoro::Task<void> ProfilePage::pickImage() { return _pickImage(); }

QCoro::Task<void> ProfilePage::saveProfile() { return _saveProfile(); }

// Takes over `page`: the stack receives it, or it is deleted here when the page is in no stack,
// since it was created without a parent.
void ProfilePage::_push(QWidget* page) {
  if (auto* stack = toolkit::PageStack::of(this)) {
    stack->push(page);
  } else {
    delete page;
  }
}

QCoro::Task<void> ProfilePage::_fetchUserData() {
  const auto user = _context.auth.currentUser();
  // Without a signed-in user the fields stay empty and `loaded` is not emitted.
  if (!user) co_return;
  QPointer<ProfilePage> self(this);
  try {
    auto& accounts = _context.services.lookup<AuthService>();
    const auto record = co_await accounts.fetchUserData(*user);
    // The page may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self) co_return;
    if (record) {
      _firstName->setText(textOf(*record, records::kFirstName));
      _middleName->setText(textOf(*record, records::kMiddleName));
      _lastName->setText(textOf(*record, records::kLastName));
      _mobile->setText(textOf(*record, records::kMobile));
      _email->setText(user->email);
      _uid->setText(user->uid);
      // Set together with the uid, and only when a record was found. A failed read or a missing
      // record leaves this false, and a save then refuses to write.
      _hasRecord = true;
      _recordUid = user->uid;
    }
  } catch (const std::exception& error) {
    qWarning().noquote() << QStringLiteral("Error fetching user data: ") + QString::fromUtf8(error.what());
  }
  // Checked again because a failed read also arrives here after the wait, without passing the
  // check inside the try.
  if (self) emit loaded();
}

QCoro::Task<void> ProfilePage::_pickImage() {
  QPointer<ProfilePage> self(this);
  std::optional<plugins::SelectedFile> file;
  try {
    file = co_await _context.fileSelector.openFile(plugins::imageFileFilter());
  } catch (const std::exception& error) {
    qWarning().noquote() << QStringLiteral("Error picking image: ") + QString::fromUtf8(error.what());
    if (self) _showSnackBar(QString::fromLatin1(kPictureRefused));
    co_return;
  }
  // A closed page drops the choice, and a cancelled dialog, which gives no file, keeps any earlier
  // one.
  if (!self) co_return;
  if (!file) {
    qInfo().noquote() << QStringLiteral("No image selected.");
    co_return;
  }
  // Only what every avatar of the app can show: the upload would be in vain otherwise.
  if (toolkit::ImageLoader::checkLocalFile(file->path) != toolkit::LocalImageCheck::ok) {
    qWarning().noquote() << QStringLiteral("Refused picture: ") + file->path;
    _showSnackBar(QString::fromLatin1(kPictureRefused));
    co_return;
  }
  // Reached only by a file that passed the check, so a refused one leaves the previous choice and
  // its preview alone. Just the path is kept; a save reads the file again.
  _picked = file->path;
  _showPicked();
}

// Requires `_picked` to be set, as it is dereferenced unchecked.
void ProfilePage::_showPicked() {
  QImageReader reader(*_picked);
  // Applies the orientation stored in the file, so a photo taken sideways is turned upright before
  // it is cropped.
  reader.setAutoTransform(true);
  const QImage picture = reader.read();
  _avatar->setPicture(picture);
  _preview->setPixmap(covering(picture, pages::kPreviewSide));
  _preview->show();
}

QCoro::Task<void> ProfilePage::_saveProfile() {
  const auto user = _context.auth.currentUser();
  if (!user) co_return;
  QPointer<ProfilePage> self(this);
  // A copy in the coroutine's own frame: `_context` goes with the page, but the upload, the write
  // and the message still need it afterwards.
  const AppContext context = _context;
  // Looked up while the page surely exists, so the outcome can be shown even if the user leaves
  // the page before the save ends.
  QPointer<QWidget> window = this->window();
  // Captures by reference, which works because it is only called inside this coroutine, whose
  // frame holds those locals. The window and the page are checked separately, as either can be
  // gone without the other.
  const auto fail = [&](const QString& error) {
    qWarning().noquote() << QStringLiteral("Error saving profile: ") + error;
    if (window) toolkit::SnackBar::show(window, QString::fromLatin1(kSaveFailed), context.timers);
    if (self) emit saveFinished(false);
  };
  // The record must have been read for this account: the fields are its texts, and its path,
  // address and id are the account's.
  if (!_hasRecord || _recordUid != user->uid || user->email.isEmpty()) {
    fail(QStringLiteral("the user record has not been loaded"));
    co_return;
  }
  // Copied before the first wait, so anything typed during the upload is left for the next save.
  cloud::Map fields{{records::kFirstName, records::fields::text(_firstName->text())},
                    {records::kMiddleName, records::fields::text(_middleName->text())},
                    {records::kLastName, records::fields::text(_lastName->text())},
                    {records::kMobile, records::fields::text(_mobile->text())},
                    {records::kEmail, records::fields::text(user->email)},
                    {records::kUid, records::fields::text(user->uid)}};
  const std::optional<QString> picked = _picked;
  try {
    if (picked) {
      const auto object = context.storage.ref(QStringLiteral("profile_images/") + records::companyRoot(user->email) +
                                              QLatin1Char('/') + user->uid + QStringLiteral(".jpg"));
      // Judged by the file name's extension alone, without reading the content. The stored name
      // ends in ".jpg" whatever the type.
      const QString type = QMimeDatabase().mimeTypeForFile(*picked, QMimeDatabase::MatchExtension).name();
      co_await object.putFile(*picked, type);
      const QString address = co_await object.getDownloadURL();
      // The key joins the map only after the upload and its address have succeeded. A failure in
      // either throws past the write, so the names are not saved without the picture.
      fields[records::kProfileImage] = records::fields::text(address);
    }
    // The final `true` merges: keys not in the map, such as the stored picture when none was
    // chosen, keep their values.
    co_await context.database.doc(records::userRecordPath(user->uid, user->email)).set(std::move(fields), true);
  } catch (const std::exception& error) {
    fail(QString::fromUtf8(error.what()));
    co_return;
  }
  if (window) toolkit::SnackBar::show(window, QString::fromLatin1(kSaved), context.timers);
  if (self) emit saveFinished(true);
}

void ProfilePage::_showSnackBar(const QString& text) { toolkit::SnackBar::show(window(), text, _context.timers); }

}  // namespace kovrel::app
