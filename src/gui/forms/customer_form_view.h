#pragma once
// CCustomerFormView: the "Customer information" tab. The serial number and
// ID (16 hexadecimal digits each) with their steps, and the two limits a
// project carries to a stand-alone adapter: chips it may program and how
// often the project may be downloaded into it.
//
// The form keeps its values in fields bound to the edits; "pull" reads and
// validates the edits into the fields (the first invalid one is reported
// and stops the pull, the field keeping its value), "push" writes the
// fields into the edits.

#include <cstdint>
#include <memory>

#include "gui/forms/form_controls.h"
#include "gui/views/document_view.h"

class QLineEdit;

namespace qzisp {
class CQZISPDoc;
class LineSerialSource;
class Prompt;
}  // namespace qzisp

namespace qzisp::gui {

class CCustomerFormView : public FormPanel, public DocumentView {
  Q_OBJECT

 public:
  CCustomerFormView(CQZISPDoc& doc, Prompt& prompt, QWidget* parent = nullptr);
  ~CCustomerFormView() override;

  QLineEdit* SnEdit() const { return snText_; }        // 1057
  QLineEdit* SnStepEdit() const { return snStep_; }    // 1058
  QLineEdit* IdEdit() const { return idText_; }        // 1059
  QLineEdit* IdStepEdit() const { return idStep_; }    // 1060
  QLineEdit* BurnLimitEdit() const { return burnLimit_; }        // 1061
  QLineEdit* DownloadLimitEdit() const { return downloadLimit_; }  // 1062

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
  void CommitText(bool id);
  void CommitStep(bool id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Pull();
  void Push();
  void FilterHex(QLineEdit* edit);
  void FilterStep(QLineEdit* edit);
  void OnBurnLimitEdited();
  void OnDownloadLimitEdited();

  CQZISPDoc& doc_;
  Prompt& prompt_;
  std::unique_ptr<LineSerialSource> line_;
  QLineEdit* snText_;
  QLineEdit* snStep_;
  QLineEdit* idText_;
  QLineEdit* idStep_;
  QLineEdit* burnLimit_;
  QLineEdit* downloadLimit_;

  QString sn_ = QStringLiteral("0000000000000000");
  std::int32_t snStepValue_ = 0;
  QString id_ = QStringLiteral("0000000000000000");
  std::int32_t idStepValue_ = 0;
  std::uint32_t burnLimitValue_ = 0;
  std::uint8_t downloadLimitValue_ = 0;
  bool ready_ = false;
  bool pushing_ = false;
};

}  // namespace qzisp::gui
