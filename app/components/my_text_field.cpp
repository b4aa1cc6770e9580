#include "components/my_text_field.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "components/length_limiting_formatter.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;

// The field's input rules as one validator: the formatters in their order, then the field's own
// length limit. Length limits see the text before the edit, so they cut what an edit inserts and
// let a longer text that the program put in shrink.
class MyTextField::InputRules : public QValidator {
 public:
  InputRules(std::vector<QValidator*> formatters, std::optional<int> maxLength, QLineEdit* input)
      : QValidator(input), _formatters(std::move(formatters)) {
    if (maxLength) _formatters.push_back(new LengthLimitingFormatter(*maxLength));
    for (QValidator* formatter : _formatters) formatter->setParent(this);
    _accepted = input->text();
    connect(input, &QLineEdit::textChanged, this, [this](const QString& text) { _accepted = text; });
  }

  State validate(QString& input, int& position) const override {
    State state = Acceptable;
    for (QValidator* formatter : _formatters) {
      if (const auto* limit = qobject_cast<const LengthLimitingFormatter*>(formatter)) {
        input = limit->formatEditUpdate(_accepted, input, &position);
        continue;
      }
      const State step = formatter->validate(input, position);
      if (step == Invalid) return Invalid;
      if (step == Intermediate) state = Intermediate;
    }
    return state;
  }

 private:
  std::vector<QValidator*> _formatters;
  QString _accepted;

  friend class MyTextField;
};

namespace {

QString css(const QColor& colour) { return colour.name(QColor::HexRgb); }

}  // namespace

MyTextField::MyTextField(Options options, QWidget* parent)
    : QWidget(parent), _input(new QLineEdit(this)), _error(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(_input);
  layout->addWidget(_error);

  _input->setPlaceholderText(options.hintText);
  _input->setEchoMode(options.obscureText ? QLineEdit::Password : QLineEdit::Normal);
  _input->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  _rules = new InputRules(std::move(options.inputFormatters), options.maxLength, _input);
  _input->setValidator(_rules);
  _input->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: %3px;"
                                       " padding: %4px; lineedit-password-character: 8226; }"
                                       "QLineEdit:focus { border: 1px solid %5; }")
                            .arg(css(look::form::kFieldFill), css(look::form::kFieldOutline))
                            .arg(look::form::kFieldRadius)
                            .arg(look::form::kFieldPadding)
                            .arg(css(look::form::kFieldFocusOutline)));
  // Text and hint colours go through the palette: a style sheet colour would also tint the hint
  // (the style derives the hint from the text colour).
  QPalette palette = _input->palette();
  palette.setColor(QPalette::Text, look::form::kFieldText);
  palette.setColor(QPalette::PlaceholderText, look::form::kFieldHint);
  _input->setPalette(palette);

  _error->setStyleSheet(QStringLiteral("color: %1;").arg(css(look::form::kErrorText)));
  _error->setWordWrap(true);
  setErrorText(std::move(options.errorText));
}

void MyTextField::setErrorText(std::optional<QString> errorText) {
  _errorText = std::move(errorText);
  _error->setText(_errorText.value_or(QString()));
  _error->setVisible(_errorText.has_value());
}

void MyTextField::setText(const QString& text) {
  // Taken whole, also past maxLength: the limit stops what the user types, not the program.
  _rules->_accepted = text;
  _input->setText(text);
}

}  // namespace kovrel::app
