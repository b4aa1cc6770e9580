#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;

namespace kovrel::app {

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

}  // namespace kovrel::app
