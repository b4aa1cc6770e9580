/*
 * Builds the two legal texts as plain data and shows each on a page of its own. A text function
 * returns a LegalText, a subclass constructor hands it to LegalPage, and LegalPage turns it into
 * rich text once, while it is being built. The contact addresses come from the deployment settings
 * at that moment, so a page that is already open keeps what it was built with. Both buttons act
 * through the page stack the page sits in, looked up at the time of the click.
 */
#include "profile/legal_pages.h"

#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "components/page_bar.h"
#include "deployment_settings.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace pages = toolkit::theme::menuPages;

namespace {

// Takes the length from the view instead of searching for a terminating zero, which a string_view
// need not have.
QString setting(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Shared by section 5 of both texts, so the plan conditions cannot differ between the terms and
// the privacy policy.
QString plansBody() {
  return QStringLiteral("Kovrel is free for the first 10 users of a company for 6 months. After that, a custom plan "
                        "must be chosen to continue using the app. For more information, write to ") +
         setting(deployment::kSalesEmail) + QStringLiteral(".");
}

// The pieces as rich text: every piece escaped, the title and each body followed by two line
// breaks, each heading by one.
QString htmlOf(const LegalText& text) {
  // The piece is filled in last on purpose: each arg() call replaces the lowest numbered marker
  // left, so a percent sign followed by a digit inside a text is not taken for a marker. With 12
  // points and bold, the style reads "font-size:12pt; font-weight:bold;"; without bold it ends
  // after the size.
  const auto span = [](const QString& piece, int points, bool bold) {
    return QStringLiteral("<span style=\"font-size:%1pt;%2\">%3</span>")
        .arg(points)
        .arg(bold ? QStringLiteral(" font-weight:bold;") : QString())
        .arg(piece.toHtmlEscaped());
  };
  QString html = span(text.title, pages::kLegalTitlePoint, true) + QStringLiteral("<br><br>");
  html += span(text.introduction, pages::kLegalBodyPoint, false) + QStringLiteral("<br><br>");
  // Sections appear in vector order and their numbers are part of the heading texts, so moving or
  // inserting one means renumbering by hand. A text without sections ends after its introduction.
  for (const LegalSection& section : text.sections) {
    html += span(section.heading, pages::kLegalHeadingPoint, true) + QStringLiteral("<br>");
    html += span(section.body, pages::kLegalBodyPoint, false) + QStringLiteral("<br><br>");
  }
  return html;
}

}  // namespace

LegalText termsAndConditionsText() {
  return {QStringLiteral("Terms and Conditions"),
          QStringLiteral("By using Kovrel you agree to these terms and conditions. Please read them carefully."),
          {{QStringLiteral("1. User Responsibilities"),
            QStringLiteral("You are responsible for keeping your account and password confidential and for "
                           "restricting access to your devices.")},
           {QStringLiteral("2. Acceptable Use"),
            QStringLiteral("You may use Kovrel only for lawful purposes and in a way that does not infringe the "
                           "rights of anyone else, or restrict or inhibit anyone else's use of the app.")},
           {QStringLiteral("3. Intellectual Property"),
            QStringLiteral("All content of the app, including text, graphics, logos and images, is the property "
                           "of Halvorn Consulting.")},
           {QStringLiteral("4. Termination"),
            QStringLiteral("We may terminate or suspend your account immediately, without prior notice or "
                           "liability, for any reason, including a breach of these terms.")},
           {QStringLiteral("5. Free Usage and Custom Plans"), plansBody()},
           {QStringLiteral("6. Changes to the Terms"),
            QStringLiteral("We may change these terms at any time. Changes are posted on this page, and you are "
                           "responsible for reviewing it periodically.")}}};
}

LegalText privacyPolicyText() {
  return {QStringLiteral("Privacy Policy"),
          QStringLiteral("Your privacy matters to us. This policy explains how we collect, use and protect your "
                         "information."),
          {{QStringLiteral("1. Data Collection"),
            QStringLiteral("We collect the information you give us directly: your name, your e-mail address and "
                           "the messages you send.")},
           {QStringLiteral("2. Data Usage"),
            QStringLiteral("We use your data to provide and improve our services, to communicate with you and to "
                           "enhance your experience.")},
           {QStringLiteral("3. Data Protection"),
            QStringLiteral("We use various security measures to protect your personal information.")},
           {QStringLiteral("4. User Rights"),
            QStringLiteral("You may access, modify and delete your personal data. For any enquiry about your data, "
                           "write to ") +
                setting(deployment::kSupportEmail) + QStringLiteral(".")},
           {QStringLiteral("5. Free Usage and Custom Plans"), plansBody()},
           {QStringLiteral("6. Changes to this Privacy Policy"),
            QStringLiteral("We may update this policy from time to time. Changes are posted on this page, and you "
                           "are advised to review it periodically.")}}};
}

// The text is moved into the member first, so everything below must read `_text`; the parameter no
// longer holds it. The widgets are children of the page and go with it.
LegalPage::LegalPage(const QString& barTitle, LegalText text, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _body(new QTextEdit(this)) {
  fillPageBackground(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new PageBar(barTitle, pages::kBarFill, pages::kBarText, this);
  _back = bar->addLeadingButton(QStringLiteral("Back"));
  _home = bar->addAction(QStringLiteral("Home"), pages::kBarText);
  column->addWidget(bar);

  // Selectable and copyable; nothing in it opens anything.
  _body->setReadOnly(true);
  // Must follow setReadOnly(), which sets interaction flags of its own and would replace these.
  _body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _body->setFrameShape(QFrame::NoFrame);
  _body->setHtml(htmlOf(_text));
  _body->document()->setDocumentMargin(look::kPagePadding);
  // The stretch of 1 gives the text all the height the bar leaves; the text edit scrolls what does
  // not fit.
  column->addWidget(_body, 1);

  // Outside a page stack the lookup gives null and the click does nothing. The same holds for
  // "Home".
  connect(_back, &QPushButton::clicked, this, [this] {
    if (auto* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  connect(_home, &QPushButton::clicked, this, [this] {
    if (auto* stack = toolkit::PageStack::of(this)) stack->popToFirst();
  });
}

// The bar title and the title inside the text are separate literals; a renaming has to change
// both.
TermsAndConditionsPage::TermsAndConditionsPage(QWidget* parent)
    : LegalPage(QStringLiteral("Terms and Conditions"), termsAndConditionsText(), parent) {}

PrivacyPolicyPage::PrivacyPolicyPage(QWidget* parent)
    : LegalPage(QStringLiteral("Privacy Policy"), privacyPolicyText(), parent) {}

}  // namespace kovrel::app
