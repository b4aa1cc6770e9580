/*
 * Shows one company's usage figures and lets its three rule values be edited and saved. The page
 * works from the administrator row handed to it: the row's domain names both the company whose
 * figures are requested and the settings document that is written. Fetching the figures and saving
 * the rules are separate coroutines, so a slow or failed figure request does not hold up editing.
 * Each keeps a guarded pointer to the page and stops after its wait if the page is gone.
 */
#include "master_admin/edit_domain_rules_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "components/icons.h"
#include "domain_admin/admin_functions.h"
#include "domain_admin/portal_parts.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/theme.h"
#include "records/domain_settings.h"
#include "records/fields.h"

namespace kovrel::app {

namespace look = toolkit::theme;
using portal::console;

namespace {

// Makes an empty label in the admin style whose text can be selected with the mouse and copied.
// The caller sets the text, at once for the rule names and through _showStrip() for the strip.
QLabel* text(QWidget* parent, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = label->font();
  font.setPointSize(look::admin::kTilePoint);
  font.setBold(bold);
  label->setFont(font);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, look::admin::kText);
  label->setPalette(colours);
  return label;
}

}  // namespace

EditDomainRulesPage::EditDomainRulesPage(const AppContext& context, DomainAdminRow domainAdmin, QWidget* parent)
    : QWidget(parent), _context(context), _domainAdmin(std::move(domainAdmin)) {
  setAutoFillBackground(true);
  QPalette page = palette();
  page.setColor(QPalette::Window, look::form::palette().background);
  page.setColor(QPalette::WindowText, look::form::palette().text);
  setPalette(page);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new portal::TitleBar(portal::TitleBar::Style::page, QString::fromLatin1(kTitle), this);
  bar->addBack([this] {
    if (auto* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  _saveButton = bar->addIconAction(icons::save(look::admin::kBarText), QStringLiteral("Save"), [this] { saveDomainRules(); });
  column->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, look::admin::kMargin);
  rows->setSpacing(look::admin::kMargin);

  auto* strip = new QWidget(content);
  strip->setAutoFillBackground(true);
  QPalette tint = strip->palette();
  tint.setColor(QPalette::Window, look::admin::kStripFill);
  strip->setPalette(tint);
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(look::admin::kMargin, look::admin::kMargin, look::admin::kMargin, look::admin::kMargin);
  _domainText = text(strip, true);
  _usersText = text(strip);
  _databaseText = text(strip);
  _fileText = text(strip);
  for (QLabel* label : {_domainText, _usersText, _databaseText, _fileText}) {
    stripRow->addWidget(label);
    // No stretch after the last label: three stretches between four labels spread them over the
    // full width, with the last one at the right edge.
    if (label != _fileText) stripRow->addStretch(1);
  }
  rows->addWidget(strip);

  // Each arg() call fills the lowest-numbered markers still open, so the calls must follow the
  // order %1 to %6. The call with two strings fills %3 and %4 together.
  const QString inputStyle =
      QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 8px; background: %3; color: %4;"
                     " font-size: %5pt; } QLineEdit:focus { border: 2px solid %6; }")
          .arg(look::form::palette().fieldBorder.name())
          .arg(look::form::kFieldRadius)
          .arg(look::form::palette().background.name(), look::form::palette().text.name())
          .arg(look::admin::kTilePoint)
          .arg(look::admin::kLinkBlue.name());
  // Builds one labelled input row, appends it to the column and returns the input for the caller
  // to keep. It captures the constructor's locals by reference, so it must not outlive the
  // constructor; the connection made inside captures only the page.
  const auto ruleRow = [&](const char* label) {
    auto* row = new QWidget(content);
    row->setMaximumWidth(look::admin::kRuleRowWidth);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(look::admin::kMargin, 0, look::admin::kMargin, 0);
    QLabel* name = text(row, true);
    name->setText(QString::fromLatin1(label));
    auto* input = new QLineEdit(row);
    input->setFixedWidth(look::admin::kInputWidth);
    input->setStyleSheet(inputStyle);
    input->setAccessibleName(QString::fromLatin1(label));
    // Ties the name to its input, so that a shortcut in the label's text would move the focus
    // there.
    name->setBuddy(input);
    line->addWidget(name);
    line->addStretch(1);
    line->addWidget(input);
    rows->addWidget(row);
    // Enter in one of the fields saves all three values, just as the bar's icon does.
    connect(input, &QLineEdit::returnPressed, this, [this] { saveDomainRules(); });
    return input;
  };
  _maxUserCreation = ruleRow("Max User Creation Allowed");
  _inactiveTime = ruleRow("Inactive Time (minutes)");
  _blockAccount = ruleRow("Block Account (days)");
  rows->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  // The strip is filled before the request starts, so it reads as unknown while the answer is on
  // its way; the request fills it again when it ends.
  _initializeFields();
  _showStrip();
  _fetchMetricsForDomain();
}

EditDomainRulesPage::~EditDomainRulesPage() = default;

void EditDomainRulesPage::_initializeFields() {
  // Null and absent values give an empty field. A row made by DomainAdminRow::fromRecord holds
  // "N/A" for them instead, and the field then shows that text.
  const auto initial = [this](const char* key) {
    const cloud::Value* value = records::fields::find(_domainAdmin.fields, key);
    return !value || value->isNull() ? QString() : _domainAdmin.text(key);
  };
  _maxUserCreation->setText(initial(records::kMaxUserCreation));
  _inactiveTime->setText(initial(records::kInactiveTimeSetting));
  _blockAccount->setText(initial(records::kBlockAccount));
}

// Rewrites all four labels from the current state, so it can be called at any time. Without
// metrics the three figures show the unknown mark, while the domain is known from the start.
void EditDomainRulesPage::_showStrip() {
  const QString unknown = QString::fromUtf8(kUnknownFigure);
  _domainText->setText(QStringLiteral("Domain: ") + _domainAdmin.domain());
  _usersText->setText(QStringLiteral("Total Users: ") + (_metrics ? QString::number(_metrics->userCount) : unknown));
  _databaseText->setText(QStringLiteral("Database Storage: ") +
                         (_metrics ? records::storageText(_metrics->databaseUsageMB) : unknown));
  _fileText->setText(QStringLiteral("File Storage: ") + (_metrics ? records::storageText(_metrics->fileUsageMB) : unknown));
}

QStringList EditDomainRulesPage::stripTexts() const {
  return {_domainText->text(), _usersText->text(), _databaseText->text(), _fileText->text()};
}

// Asks for the figures of the row's domain and refreshes the strip whatever the outcome. A status
// other than 200 or an exception goes to the console and leaves the metrics unset, so the figures
// stay unknown.
QCoro::Task<void> EditDomainRulesPage::_fetchMetricsForDomain() {
  QPointer<EditDomainRulesPage> self(this);
  cloud::client::Functions& functions = _context.functions;
  try {
    const cloud::client::HttpsResponse answer = co_await portal::requestDomainMetrics(functions, _domainAdmin.domain());
    if (!self) co_return;
    if (answer.status == 200) {
      _metrics = records::DomainMetrics::fromJson(answer.json());
    } else {
      console(QStringLiteral("Error fetching metrics: ") + QString::fromUtf8(answer.body));
    }
  } catch (const std::exception& error) {
    console(QStringLiteral("Error fetching metrics: ") + portal::errorText(error));
  }
  if (!self) co_return;
  // Means that the request has ended, not that it succeeded; whether there are figures is told by
  // _metrics alone.
  _metricsRead = true;
  _showStrip();
  emit metricsEnded();
}

// Parses the three fields, writes them to the settings document of the row's domain and reports
// the outcome in a snack bar and by saveEnded.
QCoro::Task<void> EditDomainRulesPage::saveDomainRules() {
  // One write at a time: the icon does nothing while its write runs.
  if (_saving) co_return;
  QPointer<EditDomainRulesPage> self(this);
  cloud::client::Database& database = _context.database;
  // Set before the first suspension, so a second press or Enter during the write returns at once,
  // without a message or a signal.
  _saving = true;
  bool saved = false;
  try {
    // The fields are read before the write starts, so what is typed while it runs is not part of
    // it. An exception from the parsing is caught below like a failed write: nothing is written
    // and the save counts as failed.
    const records::DomainSettings settings =
        records::DomainSettings::parse(_maxUserCreation->text(), _inactiveTime->text(), _blockAccount->text());
    co_await database.doc(records::domainSettingsPath(_domainAdmin.domain())).set(settings.toMap(), true);
    saved = true;
  } catch (const std::exception& error) {
    console(QStringLiteral("Error saving domain rules: ") + portal::errorText(error));
  }
  if (!self) co_return;
  // Reached after success and failure alike, so a failed save can be tried again. If the page is
  // gone, the flag went with it and there is nobody to tell.
  _saving = false;
  portal::showSnackBar(this, QString::fromLatin1(saved ? kSaved : kSaveFailed), _context.timers,
                       saved ? portal::Tone::plain : portal::Tone::alert);
  emit saveEnded(saved);
}

}  // namespace kovrel::app
