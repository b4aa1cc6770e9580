/*
 * Builds a page of fixed texts once, in the constructor: a title bar above a scroll area that
 * holds a column of labels. Three lambdas stack the content from top to bottom, so the order of
 * their calls is the order on the page. Contact goes through heading and body, and both of these
 * make their labels with line(). No widget is kept in a member, since Qt's parent chain owns them.
 */
#include "domain_admin/support_contact_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "deployment_settings.h"
#include "domain_admin/portal_parts.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;

namespace {

QLabel* line(const QString& text, int pointSize, bool bold, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setCursor(Qt::IBeamCursor);
  QFont font = label->font();
  font.setPointSize(pointSize);
  font.setBold(bold);
  label->setFont(font);
  QPalette colours = label->palette();
  // QLabel draws its text in the WindowText role, so this colours the text and nothing else.
  colours.setColor(QPalette::WindowText, colour);
  label->setPalette(colours);
  return label;
}

// A string_view need not end in a zero byte, so the size is passed along with the pointer.
QString text(std::string_view setting) { return QString::fromUtf8(setting.data(), qsizetype(setting.size())); }

}  // namespace

SupportContactPage::SupportContactPage(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new portal::TitleBar(portal::TitleBar::Style::page, QString::fromUtf8(kTitle), this));

  auto* scroll = new QScrollArea(this);
  // The content follows the width of the viewport, which makes long lines wrap instead of running
  // out sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* lines = new QVBoxLayout(content);
  lines->setContentsMargins(look::admin::kMargin, look::admin::kMargin, look::admin::kMargin, look::admin::kMargin);
  lines->setSpacing(0);

  const auto heading = [&](const char* title) {
    lines->addWidget(line(QString::fromUtf8(title), look::admin::kSupportHeadingPoint, true, look::admin::kText, content));
    lines->addSpacing(look::admin::kSupportHeadingGap);
  };
  const auto body = [&](const QString& text, const QColor& colour) {
    lines->addWidget(line(text, look::admin::kSupportTextPoint, false, colour, content));
  };
  const auto contact = [&](const char* title, const char* request, std::string_view address) {
    heading(title);
    body(QString::fromUtf8(request), look::admin::kText);
    // Here text is the conversion function above; inside body the same name is the parameter and
    // hides it.
    body(text(address), look::admin::kLinkBlue);
    lines->addSpacing(look::admin::kSupportGroupGap);
  };
  contact("Technical Support", "For technical support, please contact:", deployment::kSupportEmail);
  contact("Billing Related Questions", "For billing related questions, please contact:", deployment::kBillingEmail);
  contact("Sales or Discounted Plans", "For sales or discounted plans, please contact:", deployment::kSalesEmail);
  heading("Availability");
  body(QStringLiteral("Kovrel is available for Web, Windows app, and Android. We are not currently available for iOS "
                      "devices, but we will be live soon."),
       look::admin::kText);
  // Takes up the spare height, so the lines stay together at the top of a tall window.
  lines->addStretch(1);

  scroll->setWidget(content);
  column->addWidget(scroll, 1);
}

}  // namespace kovrel::app
