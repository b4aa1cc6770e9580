/*
 * Drives the text field, its edit formatters and the button as a user would, with QTest key and
 * mouse events and with a direct insert standing for a paste. A formatter is tried on its own, as
 * a rule from old and proposed text to the text that stands, and again inside a field built from
 * field()'s options. The two kinds differ in what a bad edit leaves: the numeric one refuses it
 * whole, the length limit cuts it to fit. Text set by the program passes by the length limit,
 * which the long country entry depends on.
 */
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "components/length_limiting_formatter.h"
#include "components/my_button.h"
#include "components/my_text_field.h"
#include "components/numeric_text_formatter.h"

namespace kovrel::app {
namespace {

// Pasting and typing both go through QLineEdit's edit path, which asks the field's validator.
void paste(QLineEdit* input, const QString& text) { input->insert(text); }

// Arguments left out give a plain field: not obscured, no formatters, no limit, no error. Callers
// hand over formatters made with new and keep no pointer to them, so a test body has nothing to
// delete.
MyTextField::Options field(QString hint, bool obscure = false, std::vector<QValidator*> formatters = {},
                           std::optional<int> maxLength = std::nullopt, std::optional<QString> error = std::nullopt) {
  MyTextField::Options options;
  options.hintText = std::move(hint);
  options.obscureText = obscure;
  options.inputFormatters = std::move(formatters);
  options.maxLength = maxLength;
  options.errorText = std::move(error);
  return options;
}

TEST(NumericTextFormatterTest, AcceptsOrRefusesAnEditWhole) {
  const NumericTextFormatter formatter;
  struct Case {
    const char* oldValue;
    const char* newValue;
    const char* result;
  };
  const Case cases[] = {
      {"12", "12a", "12"},   // a letter after two digits
      {"", "12a", ""},       // a paste of digits and a letter
      {"+1", "+1+2", "+1+2"},  // plus signs anywhere
      {"123", "", ""},       // deleting everything
      {"1", "1 ", "1"},
      {"1", "1\n", "1"},
  };
  // A refusal gives back the old value, not a filtered new one: "12a" proposed over "" leaves "",
  // where dropping the letter would have left "12".
  for (const auto& c : cases) {
    EXPECT_EQ(formatter.formatEditUpdate(QString::fromLatin1(c.oldValue), QString::fromLatin1(c.newValue)),
              QString::fromLatin1(c.result))
        << c.oldValue << " -> " << c.newValue;
  }
}

TEST(NumericTextFormatterTest, CustomPatternIsCaseSensitive) {
  const NumericTextFormatter formatter(QStringLiteral("^[a-c]*$"));
  EXPECT_EQ(formatter.formatEditUpdate(QStringLiteral("ab"), QStringLiteral("abc")), QStringLiteral("abc"));
  // A match that ignored case would let "abC" through; here the capital falls outside [a-c], so
  // the old "ab" comes back.
  EXPECT_EQ(formatter.formatEditUpdate(QStringLiteral("ab"), QStringLiteral("abC")), QStringLiteral("ab"));
}

TEST(MyTextFieldTest, FormatterRefusesTypedAndPastedEditsWhole) {
  MyTextField textField(field(QStringLiteral("Mobile"), false, {new NumericTextFormatter}));
  QLineEdit* input = textField.controller();
  QTest::keyClicks(input, QStringLiteral("12"));
  QTest::keyClicks(input, QStringLiteral("a"));
  EXPECT_EQ(input->text(), QStringLiteral("12"));
  EXPECT_EQ(input->cursorPosition(), 2);

  // Emptied first, so that an empty result below proves the paste was refused whole and left no
  // digits behind.
  input->clear();
  paste(input, QStringLiteral("12a"));
  EXPECT_EQ(input->text(), QString());

  QTest::keyClicks(input, QStringLiteral("+1+2"));
  EXPECT_EQ(input->text(), QStringLiteral("+1+2"));
  // Deleting "+1+2" passes through "+1+", "+1" and "+" before "", and the formatter has to accept
  // each of these steps or the user would be stuck part way.
  for (int i = 0; i < 4; ++i) QTest::keyClick(input, Qt::Key_Backspace);
  EXPECT_EQ(input->text(), QString());
}

TEST(MyTextFieldTest, CountryCodeFieldTakesAPlusAndTwoDigits) {
  // The "+1" is a hint, not content, so it takes none of the three characters: "+44" fits exactly
  // and a fourth key changes nothing.
  MyTextField textField(field(QStringLiteral("+1"), false, {new NumericTextFormatter}, 3));
  QTest::keyClicks(textField.controller(), QStringLiteral("+44"));
  EXPECT_EQ(textField.text(), QStringLiteral("+44"));
  QTest::keyClicks(textField.controller(), QStringLiteral("1"));
  EXPECT_EQ(textField.text(), QStringLiteral("+44"));
}

TEST(MyTextFieldTest, ThirtyCharacterLimitStopsTypingButNotTheProgramsText) {
  MyTextField textField(field(QStringLiteral("Country *"), false, {}, 30));
  QTest::keyClicks(textField.controller(), QString(31, QLatin1Char('x')));
  EXPECT_EQ(textField.text(), QString(30, QLatin1Char('x')));

  // A 37-character entry chosen in the country dialog is kept whole...
  const QString country = QStringLiteral("Saint Vincent and the Grenadines - VC");
  ASSERT_EQ(country.size(), 37);
  // setText is the program's way in and is not held to the 30 characters; the edits below go
  // through the field's editing path, which is.
  textField.setText(country);
  EXPECT_EQ(textField.text(), country);
  // ...cannot grow by typing, and can still be shortened.
  textField.controller()->end(false);
  QTest::keyClicks(textField.controller(), QStringLiteral("x"));
  EXPECT_EQ(textField.text(), country);
  // The result still has 36 characters, over the limit of 30. An edit that shortens the text has
  // to pass even so, or an overlong entry could not be corrected by hand.
  QTest::keyClick(textField.controller(), Qt::Key_Backspace);
  EXPECT_EQ(textField.text(), country.left(36));
}

TEST(MyTextFieldTest, AnEditPastTheLimitIsCutAtIt) {
  struct Case {
    const char* name;
    const char* before;
    int cursor;
    const char* pasted;
    const char* after;
    int cursorAfter;
  };
  // The room left decides how much of a paste goes in. "abcd" has 4 of 5 characters, so one fits:
  // "X" lands at position 2, "cd" stays behind it, and the cursor moves to 3.
  const Case cases[] = {
      {"a paste into an empty field keeps its first characters", "", 0, "abcdefgh", "abcde", 5},
      {"a paste in the middle keeps the text around it", "abcd", 2, "XYZ", "abXcd", 3},
      {"a paste that fits is taken whole", "ab", 2, "cde", "abcde", 5},
      {"nothing goes into a full field", "abcde", 2, "X", "abcde", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyTextField textField(field(QStringLiteral("Code"), false, {}, 5));
    QLineEdit* input = textField.controller();
    QTest::keyClicks(input, QString::fromLatin1(c.before));
    input->setCursorPosition(c.cursor);
    paste(input, QString::fromLatin1(c.pasted));
    EXPECT_EQ(input->text(), QString::fromLatin1(c.after));
    EXPECT_EQ(input->cursorPosition(), c.cursorAfter);
  }

  // A selection replaced by a longer paste: the limit counts what stays of the old text.
  MyTextField textField(field(QStringLiteral("Code"), false, {}, 5));
  QLineEdit* input = textField.controller();
  QTest::keyClicks(input, QStringLiteral("abcd"));
  input->setSelection(1, 2);  // "bc"
  // With "bc" replaced, "a" and "d" stay and leave room for three, so "WXY" goes in and "Z" is
  // dropped. Counting the selected text as well would have let in just one character.
  paste(input, QStringLiteral("WXYZ"));
  EXPECT_EQ(input->text(), QStringLiteral("aWXYd"));

  // The formatter on its own, as a field's rule sees it.
  const LengthLimitingFormatter limit(3);
  // Both texts exceed the limit of 3. Going from 6 characters to 5 is accepted because it shrinks;
  // going from 6 to 7 returns the old text.
  EXPECT_EQ(limit.formatEditUpdate(QStringLiteral("abcdef"), QStringLiteral("abcde")), QStringLiteral("abcde"));
  EXPECT_EQ(limit.formatEditUpdate(QStringLiteral("abcdef"), QStringLiteral("abcdefg")), QStringLiteral("abcdef"));
}

TEST(MyTextFieldTest, ObscuredFieldShowsBulletsAndNoCounter) {
  MyTextField textField(field(QStringLiteral("Password *"), true, {}, 30));
  QTest::keyClicks(textField.controller(), QStringLiteral("s3cret"));
  EXPECT_EQ(textField.text(), QStringLiteral("s3cret"));
  EXPECT_EQ(textField.controller()->displayText(), QString(6, QChar(0x2022)));
  // The only label is the (hidden) error line: no counter.
  const auto labels = textField.findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  // isVisibleTo asks whether the label would show if the field did, so it works on a field that
  // was never shown; isVisible would be false in either case.
  EXPECT_FALSE(labels.front()->isVisibleTo(&textField));
}

TEST(MyTextFieldTest, ErrorTextShowsUnderTheFieldUntilCleared) {
  MyTextField textField(field(QStringLiteral("First Name *"), false, {}, std::nullopt, QStringLiteral("First Name is required")));
  const auto* error = textField.findChild<QLabel*>();
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisibleTo(&textField));
  EXPECT_EQ(error->text(), QStringLiteral("First Name is required"));
  textField.setErrorText(std::nullopt);
  EXPECT_FALSE(error->isVisibleTo(&textField));
  EXPECT_EQ(textField.controller()->placeholderText(), QStringLiteral("First Name *"));
}

TEST(MyButtonTest, EveryTapRunsTheCallbackAgain) {
  int taps = 0;
  MyButton button(QStringLiteral("Sign In"), [&taps] { ++taps; });
  button.resize(200, 48);
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(taps, 2);
  EXPECT_TRUE(button.font().bold());
  EXPECT_EQ(button.font().pointSize(), 16);

  // Without a callback the tap arrives and runs nothing.
  MyButton inert(QStringLiteral("Nothing"), {});
  inert.resize(200, 48);
  // The spy shows that the click really reached the button, so the unchanged count of 2 below
  // means that an empty callback was tolerated, not that the tap missed.
  QSignalSpy clicked(&inert, &QPushButton::clicked);
  QTest::mouseClick(&inert, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(taps, 2);
}

}  // namespace
}  // namespace kovrel::app
