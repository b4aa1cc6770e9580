/*
 * Checks the country list, its filter and the dialog that offers both. The first two tests work on
 * the static functions alone; the dialog tests type into the search field, then choose a row or
 * dismiss, and look at the callback, the stored choice and the dialog's result.
 */
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

#include "components/country_selection_dialog.h"

namespace kovrel::app {
namespace {

TEST(CountryListTest, HoldsAlphabeticalCountriesThenOthers) {
  const QStringList& countries = CountrySelectionDialog::countries();
  ASSERT_EQ(countries.size(), 195);
  EXPECT_EQ(countries.first(), QStringLiteral("Afghanistan - AF"));
  EXPECT_EQ(countries.last(), QStringLiteral("Others"));

  // "Others" is left out here: it has no code and stands last regardless of the alphabet.
  const QStringList named = countries.mid(0, 194);
  EXPECT_TRUE(std::is_sorted(named.begin(), named.end()));
  // The code is the two capitals at the very end, so "Congo (Congo-Brazzaville) - CG" yields CG
  // despite its inner hyphen.
  const QRegularExpression entry(QStringLiteral("^[^-].* - ([A-Z]{2})$"));
  QSet<QString> codes;
  for (const QString& country : named) {
    const auto match = entry.match(country);
    ASSERT_TRUE(match.hasMatch()) << country.toStdString();
    codes.insert(match.captured(1));
  }
  EXPECT_EQ(codes.size(), 194);  // no code twice
  EXPECT_TRUE(named.contains(QStringLiteral("Congo (Congo-Brazzaville) - CG")));
  // The country is filed under D, directly after Czechia, not beside the other Congo.
  EXPECT_EQ(named.indexOf(QStringLiteral("Democratic Republic of the Congo - CD")),
            named.indexOf(QStringLiteral("Czechia (Czech Republic) - CZ")) + 1);
}

TEST(CountryListTest, FilterIsAnUntrimmedCaseInsensitiveSubstringTest) {
  struct Case {
    const char* search;
    int count;  // -1: only checked for the entries below
    const char* mustHold;
  };
  // Spaces count as typed. " - " finds every entry but "Others"; "chad " matches the space before
  // the hyphen in "Chad - TD", while " chad" finds nothing because no entry has a space before
  // that word.
  const Case cases[] = {
      {"", 195, "Others"},
      {"congo", 2, "Democratic Republic of the Congo - CD"},
      {"CONGO", 2, "Congo (Congo-Brazzaville) - CG"},
      {"us", -1, "United States - US"},
      {" - ", 194, "Zimbabwe - ZW"},
      {" chad", 0, nullptr},
      {"chad ", 1, "Chad - TD"},
      {"zzz", 0, nullptr},
  };
  for (const auto& c : cases) {
    const QString search = QString::fromLatin1(c.search);
    const QStringList shown = CountrySelectionDialog::filterCountries(search);
    if (c.count >= 0) {
      EXPECT_EQ(shown.size(), c.count) << c.search;
    }
    if (c.mustHold) {
      EXPECT_TRUE(shown.contains(QString::fromLatin1(c.mustHold))) << c.search;
    }
    for (const QString& country : shown) EXPECT_TRUE(country.contains(search, Qt::CaseInsensitive));
    // Order stays the list's own.
    QStringList expected;
    // Builds the expected list by a separate route, lower-casing both sides, so the order is
    // compared as well as the contents.
    for (const QString& country : CountrySelectionDialog::countries()) {
      if (country.toLower().contains(search.toLower())) expected.append(country);
    }
    EXPECT_EQ(shown, expected) << c.search;
  }
  EXPECT_EQ(CountrySelectionDialog::filterCountries(QStringLiteral("Us")),
            CountrySelectionDialog::filterCountries(QStringLiteral("uS")));
  EXPECT_GT(CountrySelectionDialog::filterCountries(QStringLiteral("us")).size(), 1);  // the code and names with "us"
}

TEST(CountrySelectionDialogTest, SearchFieldFiltersTheRowsAndATapChoosesOne) {
  QString chosen;
  CountrySelectionDialog dialog([&chosen](const QString& country) { chosen = country; });
  auto* list = dialog.findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 195);
  EXPECT_EQ(dialog.searchField()->placeholderText(), QStringLiteral("Search country"));

  // The capitals show that the field ignores case too; one row is left.
  QTest::keyClicks(dialog.searchField(), QStringLiteral("GRENADINES"));
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(dialog.filteredCountries(), QStringList{QStringLiteral("Saint Vincent and the Grenadines - VC")});

  // The dialog is shown first so that the later isVisible check proves it closed.
  dialog.show();
  // Emitting the signal stands in for a tap and needs no row coordinates.
  emit list->itemClicked(list->item(0));
  EXPECT_EQ(chosen, QStringLiteral("Saint Vincent and the Grenadines - VC"));
  EXPECT_EQ(chosen.size(), 37);
  EXPECT_EQ(dialog.chosenCountry(), chosen);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(CountrySelectionDialogTest, DismissingChoosesNothing) {
  bool called = false;
  CountrySelectionDialog dialog([&called](const QString&) { called = true; });
  QTest::keyClicks(dialog.searchField(), QStringLiteral("nowhere"));
  EXPECT_EQ(dialog.findChild<QListWidget*>()->count(), 0);
  dialog.show();
  // After a dismissal the callback has not run and the choice is nullopt, not an empty text.
  dialog.reject();
  EXPECT_FALSE(called);
  EXPECT_EQ(dialog.chosenCountry(), std::nullopt);
}

}  // namespace
}  // namespace kovrel::app
