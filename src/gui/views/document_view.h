#pragma once
// What a view does when the document announces a change. Views implement
// the notifications they care about; ViewEvents delivers them.
namespace qzisp::gui {

class DocumentView {
 public:
  virtual ~DocumentView() = default;
  // Re-read everything from the document.
  virtual void OnRefresh() {}
  // Run the initial update again.
  virtual void OnReinitialise() {}
  // Project opened or option bytes replaced.
  virtual void OnOptionLoad() {}
};

}  // namespace qzisp::gui
