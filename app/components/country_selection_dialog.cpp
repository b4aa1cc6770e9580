/*
 * Fills a form's country field from a fixed list that can be searched. A picker hung on the field
 * watches its input and creates a new dialog for each opening click or key. Typing in the dialog's
 * search box rebuilds the rows, and a click on a row runs a callback that writes the entry into
 * the field and then tells the form. An entry stays one string all the way, name and code
 * together.
 */
#include "components/country_selection_dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

#include "components/my_text_field.h"
#include "kovrel/toolkit/dialogs.h"

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;

// Built on the first call and shared by reference from then on. Nothing sorts the entries later,
// so a new one must be put in its alphabetical place here. "Others" has no " - " and no code, so
// code that splits an entry must allow for that. Split at the hyphen with its spaces:
// "Guinea-Bissau - GW" has a bare hyphen inside the name.
const QStringList& CountrySelectionDialog::countries() {
  static const QStringList kCountries = {
      QStringLiteral("Afghanistan - AF"),
      QStringLiteral("Albania - AL"),
      QStringLiteral("Algeria - DZ"),
      QStringLiteral("Andorra - AD"),
      QStringLiteral("Angola - AO"),
      QStringLiteral("Antigua and Barbuda - AG"),
      QStringLiteral("Argentina - AR"),
      QStringLiteral("Armenia - AM"),
      QStringLiteral("Australia - AU"),
      QStringLiteral("Austria - AT"),
      QStringLiteral("Azerbaijan - AZ"),
      QStringLiteral("Bahamas - BS"),
      QStringLiteral("Bahrain - BH"),
      QStringLiteral("Bangladesh - BD"),
      QStringLiteral("Barbados - BB"),
      QStringLiteral("Belarus - BY"),
      QStringLiteral("Belgium - BE"),
      QStringLiteral("Belize - BZ"),
      QStringLiteral("Benin - BJ"),
      QStringLiteral("Bhutan - BT"),
      QStringLiteral("Bolivia - BO"),
      QStringLiteral("Bosnia and Herzegovina - BA"),
      QStringLiteral("Botswana - BW"),
      QStringLiteral("Brazil - BR"),
      QStringLiteral("Brunei - BN"),
      QStringLiteral("Bulgaria - BG"),
      QStringLiteral("Burkina Faso - BF"),
      QStringLiteral("Burundi - BI"),
      QStringLiteral("Cabo Verde - CV"),
      QStringLiteral("Cambodia - KH"),
      QStringLiteral("Cameroon - CM"),
      QStringLiteral("Canada - CA"),
      QStringLiteral("Central African Republic - CF"),
      QStringLiteral("Chad - TD"),
      QStringLiteral("Chile - CL"),
      QStringLiteral("China - CN"),
      QStringLiteral("Colombia - CO"),
      QStringLiteral("Comoros - KM"),
      QStringLiteral("Congo (Congo-Brazzaville) - CG"),
      QStringLiteral("Costa Rica - CR"),
      QStringLiteral("Croatia - HR"),
      QStringLiteral("Cuba - CU"),
      QStringLiteral("Cyprus - CY"),
      QStringLiteral("Czechia (Czech Republic) - CZ"),
      QStringLiteral("Democratic Republic of the Congo - CD"),
      QStringLiteral("Denmark - DK"),
      QStringLiteral("Djibouti - DJ"),
      QStringLiteral("Dominica - DM"),
      QStringLiteral("Dominican Republic - DO"),
      QStringLiteral("Ecuador - EC"),
      QStringLiteral("Egypt - EG"),
      QStringLiteral("El Salvador - SV"),
      QStringLiteral("Equatorial Guinea - GQ"),
      QStringLiteral("Eritrea - ER"),
      QStringLiteral("Estonia - EE"),
      QStringLiteral("Eswatini (Swaziland) - SZ"),
      QStringLiteral("Ethiopia - ET"),
      QStringLiteral("Fiji - FJ"),
      QStringLiteral("Finland - FI"),
      QStringLiteral("France - FR"),
      QStringLiteral("Gabon - GA"),
      QStringLiteral("Gambia - GM"),
      QStringLiteral("Georgia - GE"),
      QStringLiteral("Germany - DE"),
      QStringLiteral("Ghana - GH"),
      QStringLiteral("Greece - GR"),
      QStringLiteral("Grenada - GD"),
      QStringLiteral("Guatemala - GT"),
      QStringLiteral("Guinea - GN"),
      QStringLiteral("Guinea-Bissau - GW"),
      QStringLiteral("Guyana - GY"),
      QStringLiteral("Haiti - HT"),
      QStringLiteral("Honduras - HN"),
      QStringLiteral("Hungary - HU"),
      QStringLiteral("Iceland - IS"),
      QStringLiteral("India - IN"),
      QStringLiteral("Indonesia - ID"),
      QStringLiteral("Iran - IR"),
      QStringLiteral("Iraq - IQ"),
      QStringLiteral("Ireland - IE"),
      QStringLiteral("Israel - IL"),
      QStringLiteral("Italy - IT"),
      QStringLiteral("Jamaica - JM"),
      QStringLiteral("Japan - JP"),
      QStringLiteral("Jordan - JO"),
      QStringLiteral("Kazakhstan - KZ"),
      QStringLiteral("Kenya - KE"),
      QStringLiteral("Kiribati - KI"),
      QStringLiteral("Korea, North - KP"),
      QStringLiteral("Korea, South - KR"),
      QStringLiteral("Kuwait - KW"),
      QStringLiteral("Kyrgyzstan - KG"),
      QStringLiteral("Laos - LA"),
      QStringLiteral("Latvia - LV"),
      QStringLiteral("Lebanon - LB"),
      QStringLiteral("Lesotho - LS"),
      QStringLiteral("Liberia - LR"),
      QStringLiteral("Libya - LY"),
      QStringLiteral("Liechtenstein - LI"),
      QStringLiteral("Lithuania - LT"),
      QStringLiteral("Luxembourg - LU"),
      QStringLiteral("Madagascar - MG"),
      QStringLiteral("Malawi - MW"),
      QStringLiteral("Malaysia - MY"),
      QStringLiteral("Maldives - MV"),
      QStringLiteral("Mali - ML"),
      QStringLiteral("Malta - MT"),
      QStringLiteral("Marshall Islands - MH"),
      QStringLiteral("Mauritania - MR"),
      QStringLiteral("Mauritius - MU"),
      QStringLiteral("Mexico - MX"),
      QStringLiteral("Micronesia - FM"),
      QStringLiteral("Moldova - MD"),
      QStringLiteral("Monaco - MC"),
      QStringLiteral("Mongolia - MN"),
      QStringLiteral("Montenegro - ME"),
      QStringLiteral("Morocco - MA"),
      QStringLiteral("Mozambique - MZ"),
      QStringLiteral("Myanmar (Burma) - MM"),
      QStringLiteral("Namibia - NA"),
      QStringLiteral("Nauru - NR"),
      QStringLiteral("Nepal - NP"),
      QStringLiteral("Netherlands - NL"),
      QStringLiteral("New Zealand - NZ"),
      QStringLiteral("Nicaragua - NI"),
      QStringLiteral("Niger - NE"),
      QStringLiteral("Nigeria - NG"),
      QStringLiteral("North Macedonia - MK"),
      QStringLiteral("Norway - NO"),
      QStringLiteral("Oman - OM"),
      QStringLiteral("Pakistan - PK"),
      QStringLiteral("Palau - PW"),
      QStringLiteral("Panama - PA"),
      QStringLiteral("Papua New Guinea - PG"),
      QStringLiteral("Paraguay - PY"),
      QStringLiteral("Peru - PE"),
      QStringLiteral("Philippines - PH"),
      QStringLiteral("Poland - PL"),
      QStringLiteral("Portugal - PT"),
      QStringLiteral("Qatar - QA"),
      QStringLiteral("Romania - RO"),
      QStringLiteral("Russia - RU"),
      QStringLiteral("Rwanda - RW"),
      QStringLiteral("Saint Kitts and Nevis - KN"),
      QStringLiteral("Saint Lucia - LC"),
      QStringLiteral("Saint Vincent and the Grenadines - VC"),
      QStringLiteral("Samoa - WS"),
      QStringLiteral("San Marino - SM"),
      QStringLiteral("Sao Tome and Principe - ST"),
      QStringLiteral("Saudi Arabia - SA"),
      QStringLiteral("Senegal - SN"),
      QStringLiteral("Serbia - RS"),
      QStringLiteral("Seychelles - SC"),
      QStringLiteral("Sierra Leone - SL"),
      QStringLiteral("Singapore - SG"),
      QStringLiteral("Slovakia - SK"),
      QStringLiteral("Slovenia - SI"),
      QStringLiteral("Solomon Islands - SB"),
      QStringLiteral("Somalia - SO"),
      QStringLiteral("South Africa - ZA"),
      QStringLiteral("South Sudan - SS"),
      QStringLiteral("Spain - ES"),
      QStringLiteral("Sri Lanka - LK"),
      QStringLiteral("Sudan - SD"),
      QStringLiteral("Suriname - SR"),
      QStringLiteral("Sweden - SE"),
      QStringLiteral("Switzerland - CH"),
      QStringLiteral("Syria - SY"),
      QStringLiteral("Taiwan - TW"),
      QStringLiteral("Tajikistan - TJ"),
      QStringLiteral("Tanzania - TZ"),
      QStringLiteral("Thailand - TH"),
      QStringLiteral("Timor-Leste - TL"),
      QStringLiteral("Togo - TG"),
      QStringLiteral("Tonga - TO"),
      QStringLiteral("Trinidad and Tobago - TT"),
      QStringLiteral("Tunisia - TN"),
      QStringLiteral("Turkey - TR"),
      QStringLiteral("Turkmenistan - TM"),
      QStringLiteral("Tuvalu - TV"),
      QStringLiteral("Uganda - UG"),
      QStringLiteral("Ukraine - UA"),
      QStringLiteral("United Arab Emirates - AE"),
      QStringLiteral("United Kingdom - GB"),
      QStringLiteral("United States - US"),
      QStringLiteral("Uruguay - UY"),
      QStringLiteral("Uzbekistan - UZ"),
      QStringLiteral("Vanuatu - VU"),
      QStringLiteral("Vatican City (Holy See) - VA"),
      QStringLiteral("Venezuela - VE"),
      QStringLiteral("Vietnam - VN"),
      QStringLiteral("Yemen - YE"),
      QStringLiteral("Zambia - ZM"),
      QStringLiteral("Zimbabwe - ZW"),
      QStringLiteral("Others"),
  };
  return kCountries;
}

// Matches the whole entry, so a search finds codes as well as names: "KR" becomes "kr" and finds
// both "Korea, South - KR" and "Ukraine - UA". An empty search is contained in every entry and
// gives the full list; one that matches nothing gives an empty list. The order of countries() is
// kept.
QStringList CountrySelectionDialog::filterCountries(const QString& search) {
  const QString needle = search.toLower();
  QStringList shown;
  for (const QString& country : countries()) {
    if (country.toLower().contains(needle)) shown.append(country);
  }
  return shown;
}

// The dialog starts with every entry shown and no choice made. The search box and the list are its
// children and go with it.
CountrySelectionDialog::CountrySelectionDialog(OnCountrySelected onCountrySelected, QWidget* parent)
    : QDialog(parent),
      _onCountrySelected(std::move(onCountrySelected)),
      _filteredCountries(countries()),
      _searchController(new QLineEdit(this)),
      _list(new QListWidget(this)) {
  setWindowTitle(QStringLiteral("Select Country"));
  // Drawn inside the program's window, over the page it fills the country of.
  setObjectName(QStringLiteral("countryDialog"));
  // Has the widget paint the background that the style sheet sets. The sheet selects by object
  // name, so the fill and the rounded corners apply to the dialog and not to the search box or the
  // rows.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#countryDialog { background: %1; border-radius: %2px; }")
                    .arg(look::form::palette().background.name())
                    .arg(look::form::kCountryDialogRadius));
  // Focus given to the dialog lands in the search box, so the user can type at once.
  setFocusProxy(_searchController);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(look::kPagePadding, look::kPagePadding, look::kPagePadding, look::kPagePadding);
  layout->setSpacing(look::kSpacing);
  layout->addWidget(_searchController);
  // The stretch of 1 gives the list all the height that the search box does not need.
  layout->addWidget(_list, 1);

  _searchController->setPlaceholderText(QStringLiteral("Search country"));
  _searchController->setClearButtonEnabled(false);
  _list->addItems(_filteredCountries);

  // textChanged also fires when code sets the text, so a search set through searchField() filters
  // the rows as typing does.
  connect(_searchController, &QLineEdit::textChanged, this, [this] { _filterCountries(); });
  // The row's text is the entry itself, so no index has to be mapped back to the filtered list.
  connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { selectCountry(item->text()); });
}

// Rebuilds the rows from the full list on each change instead of narrowing the last result, so
// deleting a letter brings entries back. The stored list and the visible rows are set together and
// must stay equal, as filteredCountries() reports the first for the second.
void CountrySelectionDialog::_filterCountries() {
  _filteredCountries = filterCountries(_searchController->text());
  // Without this the new matches would be added below the old rows.
  _list->clear();
  _list->addItems(_filteredCountries);
}

// Takes the text as given, without checking that it is one of countries(). The choice is stored
// first, so the callback can already read it from chosenCountry(). The callback must not delete
// the dialog, because accept() still runs on it afterwards.
void CountrySelectionDialog::selectCountry(const QString& country) {
  _chosen = country;
  // The callback is optional, and calling an empty std::function would throw.
  if (_onCountrySelected) _onCountrySelected(country);
  // Reached only by a choice, so the dialog's accepted result means that chosenCountry() has a
  // value.
  accept();
}

QSize CountrySelectionDialog::sizeHint() const {
  return {look::form::kCountryDialogWidth, look::form::kCountryDialogHeight};
}

namespace {

// Opens the country list from the field it watches.
class CountryPicker : public QObject {
 public:
  // The field becomes the parent, so the picker lives exactly as long as the field needs it and
  // the plain _field pointer stays valid. The field must not be null, as its input is used right
  // here.
  CountryPicker(MyTextField* field, std::function<void(const QString&)> onChosen)
      : QObject(field), _field(field), _onChosen(std::move(onChosen)) {
    QLineEdit* input = field->controller();
    // Blocks typing and pasting by the user, while setText() from code still works and the input
    // can still take the focus and receive keys.
    input->setReadOnly(true);
    input->setCursor(Qt::PointingHandCursor);
    // Mouse and key events for the text go to the inner line edit and not to the field around it,
    // so the filter has to sit there.
    input->installEventFilter(this);
  }

 protected:
  // Sees the input's events before the input does. Returning true ends an event here; anything
  // else is passed on, so Tab still moves the focus.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Waits for the release, so the click that opens the list is already over when the dialog
    // appears. The event still goes on to the input.
    if (event->type() == QEvent::MouseButtonRelease) {
      open();
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_F4) {
        open();
        // The key is used up: passed on, Enter could also trigger the form's own action.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Creates a fresh dialog each time, so an earlier search text or choice does not carry over.
  void open() {
    // The callback runs later, when a row is chosen. This pointer turns null if the field is
    // destroyed before that, and the callback then does nothing.
    QPointer<MyTextField> field(_field);
    // The callback holds its own copy of _onChosen and does not capture the picker, so it depends
    // on no member of it.
    auto* dialog = new CountrySelectionDialog(
        [field, onChosen = _onChosen](const QString& country) {
          if (!field) return;
          field->setText(country);
          // Comes after setText(), so a form that reads the field in its handler finds the new
          // country there.
          if (onChosen) onChosen(country);
        },
        _field);
    toolkit::openInWindow(dialog, _field);
  }

  MyTextField* _field;
  std::function<void(const QString&)> _onChosen;
};

}  // namespace

// Call it once per field. Each call adds another picker with its own filter, and since a mouse
// release is passed on, one click would then open a dialog for each of them.
void attachCountrySelection(MyTextField* field, std::function<void(const QString& country)> onChosen) {
  // The result needs no keeping: the field owns the picker and deletes it.
  new CountryPicker(field, std::move(onChosen));
}

}  // namespace kovrel::app
