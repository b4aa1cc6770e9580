#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;

namespace kovrel::app {

class MyTextField;

// The modal list from which the account forms fill their country: 194 countries as
// "<name> - <code>" in alphabetical order, then "Others", with a search box above. The forms show
// it inside the program's window (toolkit::openInWindow): a click outside it, or Esc, closes it and
// chooses nothing.
class CountrySelectionDialog : public QDialog {
  Q_OBJECT

 public:
  using OnCountrySelected = std::function<void(const QString& country)>;

  explicit CountrySelectionDialog(OnCountrySelected onCountrySelected = {}, QWidget* parent = nullptr);

  // The fixed entries, in the order shown.
  static const QStringList& countries();
  // The entries whose text holds `search` anywhere, ignoring letter case; nothing is trimmed.
  static QStringList filterCountries(const QString& search);

  // The entries shown now.
  QStringList filteredCountries() const { return _filteredCountries; }
  QLineEdit* searchField() const { return _searchController; }
  // Chooses an entry as a tap on its row does: runs the callback and closes the dialog.
  void selectCountry(const QString& country);
  // The entry chosen, or nullopt while none is (or when the dialog was dismissed).
  std::optional<QString> chosenCountry() const { return _chosen; }

  // 400 high, as the forms show it; smaller when the window is.
  QSize sizeHint() const override;

 private:
  void _filterCountries();

  OnCountrySelected _onCountrySelected;
  QStringList _filteredCountries;
  QLineEdit* _searchController;
  QListWidget* _list;
  std::optional<QString> _chosen;
};

// Makes `field` an account form's country field: it takes no typing; a click on it, or Enter,
// Space or F4 while it has the focus, opens the country list inside the window, and the entry
// chosen there fills the field whole. `onChosen`, when given, runs after the field took it.
void attachCountrySelection(MyTextField* field, std::function<void(const QString& country)> onChosen = {});

}  // namespace kovrel::app
