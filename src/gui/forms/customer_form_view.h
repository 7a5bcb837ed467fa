#pragma once
// CCustomerFormView: the "Customer information" tab. The serial number and
// ID (16 hexadecimal digits each) with their steps, and the two limits a
// project carries to a stand-alone adapter: chips it may program and how
// often the project may be downloaded into it.
//
// The form keeps its values in fields bound to the edits; "push" writes the
// fields into the edits. Each box is checked on its own when it is left (or
// Enter is pressed in it), so an entry that was refused is reported once,
// and shows the value in force again. The limits are stored as they are
// typed; an entry that becomes invalid is refused whole.

#include <cstdint>
#include <memory>
#include <optional>

#include "gui/forms/form_controls.h"
#include "gui/views/document_view.h"

class QCheckBox;
class QLineEdit;

namespace qzisp {
class CQZISPDoc;
class SerialSource;
class Prompt;
}  // namespace qzisp

namespace qzisp::gui {

class CCustomerFormView : public FormPanel, public DocumentView {
  Q_OBJECT

 public:
  CCustomerFormView(CQZISPDoc& doc, Prompt& prompt, QWidget* parent = nullptr);
  ~CCustomerFormView() override;

  QLineEdit* SnEdit() const { return snText_; }                    // 1057
  QLineEdit* SnStepEdit() const { return snStep_; }                // 1058
  QLineEdit* IdEdit() const { return idText_; }                    // 1059
  QLineEdit* IdStepEdit() const { return idStep_; }                // 1060
  QLineEdit* BurnLimitEdit() const { return burnLimit_; }          // 1061
  QLineEdit* DownloadLimitEdit() const { return downloadLimit_; }  // 1062
  // Scan mode: each socket gets the serial number scanned for it (the
  // main window reads the scanner while it is checked).
  QCheckBox* ScanModeBox() const { return scanMode_; }

  // The fields from the document; while a line database is in use (the
  // profile's [Line] section) the serial number and ID are the series'
  // next ones, shown read-only: the series belongs to the line.
  void Refresh();
  // The form's SN and ID texts into the document's texts, option bytes and
  // record values.
  void StoreBack();

  // The option-load notice is not taken: it comes only from a project
  // open, where a store-back would overwrite the project's serial number
  // and ID with the form's old texts. A task's success stores its advanced
  // numbers itself and then refreshes this form.
  void OnRefresh() override { Refresh(); }

  // Focus leaves an SN/ID text or a step edit.
  void CommitText();
  void CommitStep(bool id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum Limit : unsigned { kBurnLimit = 0, kDownloadLimit = 1 };
  // A limit as the document holds it (the download limit with the time of
  // its last edit).
  struct LimitEntry {
    std::uint32_t Value = 0;
    std::uint32_t Stamp = 0;
  };

  void Push();
  void FilterHex(QLineEdit* edit);
  void FilterStep(QLineEdit* edit);
  // One message per refused entry.
  void Report(const QString& zh, const QString& en);
  // The integer in text within lo..hi, else reported and nullopt.
  // positive: a count (digits only, "Please enter a positive integer.").
  std::optional<std::int64_t> ParseInteger(const QString& text, std::int64_t lo, std::int64_t hi,
                                           bool positive);
  std::optional<std::uint32_t> ParseLimit(Limit which, const QString& text);
  LimitEntry LimitInForce(Limit which) const;
  void StoreLimit(Limit which, std::uint32_t value, std::uint32_t stamp);
  void RefuseLimit(Limit which);
  void OnLimitEdited(Limit which);
  void FinishLimit(Limit which);

  CQZISPDoc& doc_;
  Prompt& prompt_;
  bool onLine_ = false;  // the series is a line's: shown read-only
  QLineEdit* snText_;
  QLineEdit* snStep_;
  QLineEdit* idText_;
  QLineEdit* idStep_;
  QLineEdit* burnLimit_;
  QLineEdit* downloadLimit_;
  QCheckBox* scanMode_;

  QString sn_ = QStringLiteral("0000000000000000");
  std::int32_t snStepValue_ = 0;
  QString id_ = QStringLiteral("0000000000000000");
  std::int32_t idStepValue_ = 0;
  std::uint32_t burnLimitValue_ = 0;
  std::uint8_t downloadLimitValue_ = 0;
  // The limit in force when the entry being typed began; empty between
  // entries.
  std::optional<LimitEntry> entries_[2];
  bool ready_ = false;
  bool pushing_ = false;
  bool reporting_ = false;
};

}  // namespace qzisp::gui
