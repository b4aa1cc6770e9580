#pragma once

// Three rule figures for one administrator's company, set by the master administrator:
// "Max User Creation Allowed", "Inactive Time (minutes)", "Block Account (days)", saved as the
// company's DomainSettings (a set with merge of the three integers). A strip above them shows the
// company's usage figures, "—" for a figure that has not been (or could not be) fetched.
//
// The inputs start from the row the domain list handed over ("N/A" when the record holds no such
// figure, as it never does); a text that is no integer writes nothing and says "Error updating
// domain rules". The save icon does nothing while its write runs.

#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "master_admin/domain_admin_row.h"
#include "records/metrics.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace kovrel::app {

class EditDomainRulesPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Edit Domain Rules";
  static constexpr const char* kSaved = "Domain rules updated successfully";
  static constexpr const char* kSaveFailed = "Error updating domain rules";
  // Shown for a figure that is not known.
  static constexpr const char* kUnknownFigure = "\u2014";

  EditDomainRulesPage(const AppContext& context, DomainAdminRow domainAdmin, QWidget* parent = nullptr);
  ~EditDomainRulesPage() override;

  const DomainAdminRow& domainAdmin() const { return _domainAdmin; }
  const std::optional<records::DomainMetrics>& metrics() const { return _metrics; }
  bool metricsRead() const { return _metricsRead; }
  bool isSaving() const { return _saving; }

  QLineEdit* maxUserCreationInput() const { return _maxUserCreation; }
  QLineEdit* inactiveTimeInput() const { return _inactiveTime; }
  QLineEdit* blockAccountInput() const { return _blockAccount; }
  QToolButton* saveButton() const { return _saveButton; }
  // The strip's four texts.
  QStringList stripTexts() const;

  // The save icon.
  QCoro::Task<void> saveDomainRules();

 signals:
  void metricsEnded();
  void saveEnded(bool saved);

 private:
  void _initializeFields();
  QCoro::Task<void> _fetchMetricsForDomain();
  void _showStrip();

  AppContext _context;
  DomainAdminRow _domainAdmin;
  std::optional<records::DomainMetrics> _metrics;
  bool _metricsRead = false;
  bool _saving = false;

  QToolButton* _saveButton = nullptr;
  QLabel* _domainText = nullptr;
  QLabel* _usersText = nullptr;
  QLabel* _databaseText = nullptr;
  QLabel* _fileText = nullptr;
  QLineEdit* _maxUserCreation = nullptr;
  QLineEdit* _inactiveTime = nullptr;
  QLineEdit* _blockAccount = nullptr;
};

}  // namespace kovrel::app
