/*
 * Holds the long-lived views in a fixed array indexed by role and in a growable vector of log
 * views indexed by task. Both lookups return null for a view that has been destroyed, because
 * every entry is a QPointer.
 */
#include "gui/app/view_registry.h"

#include "gui/views/code_edit_view.h"
#include "gui/views/document_view.h"
#include "gui/views/log_edit_view.h"
#include "gui/work/work_form_view.h"

namespace qzisp::gui {

void ViewRegistry::Register(ViewRole role, QWidget* view) {
  views_[static_cast<size_t>(role)] = view;
}

void ViewRegistry::RegisterLogView(unsigned index, CLogEditView* view) {
  // Grows the list so that log views can be registered in any order. Indexes skipped on the way
  // hold null until they are registered.
  if (logs_.size() <= index) logs_.resize(index + 1);
  logs_[index] = view;
}

QWidget* ViewRegistry::View(ViewRole role) const {
  return views_[static_cast<size_t>(role)];
}

CWorkFormView* ViewRegistry::WorkPanel() const {
  // qobject_cast gives null when the widget in this role is of another class or is gone.
  return qobject_cast<CWorkFormView*>(View(ViewRole::WorkPanel));
}

CCodeEditView* ViewRegistry::CodeView() const {
  return qobject_cast<CCodeEditView*>(View(ViewRole::CodeView));
}

CLogEditView* ViewRegistry::LogView(unsigned index) const {
  return index < logs_.size() ? logs_[index].data() : nullptr;
}

std::vector<DocumentView*> ViewRegistry::DocumentViews() const {
  std::vector<DocumentView*> out;
  // The array follows the ViewRole order. dynamic_cast skips widgets that are not DocumentViews
  // and null entries.
  for (const auto& v : views_)
    if (auto* dv = dynamic_cast<DocumentView*>(v.data())) out.push_back(dv);
  return out;
}

}  // namespace qzisp::gui
