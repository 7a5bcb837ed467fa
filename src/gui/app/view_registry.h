#pragma once
// The application's list of long-lived views, one per role plus one log view
// per task. Every part addresses another view only through it. Entries are
// guarded pointers: a view that is gone reads as null.
#include <QPointer>
#include <QWidget>

#include <array>
#include <vector>

namespace qzisp::gui {

class CCodeEditView;
class CLogEditView;
class CWorkFormView;
class DocumentView;

enum class ViewRole {
  SettingsForm,
  WorkPanel,
  CodeView,
  CodeOptionForm,
  ProtectionForm,
  CustomerForm,
  ErasePageForm,
  BurnPageForm,
};
inline constexpr int kViewRoleCount = 8;

class ViewRegistry {
 public:
  void Register(ViewRole role, QWidget* view);
  void RegisterLogView(unsigned index, CLogEditView* view);

  QWidget* View(ViewRole role) const;
  CWorkFormView* WorkPanel() const;
  CCodeEditView* CodeView() const;
  // null when index is not below the task count.
  CLogEditView* LogView(unsigned index) const;
  unsigned LogViewCount() const { return static_cast<unsigned>(logs_.size()); }

  // The registered views that take document notifications, in role order
  // (forms first, as the document addresses them).
  std::vector<DocumentView*> DocumentViews() const;

 private:
  std::array<QPointer<QWidget>, kViewRoleCount> views_;
  std::vector<QPointer<CLogEditView>> logs_;
};

}  // namespace qzisp::gui
