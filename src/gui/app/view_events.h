#pragma once
// The document's notifications delivered to the registered views. A call
// from a worker thread waits until the views on the UI thread have run it.
#include "core/image/document_events.h"

namespace qzisp::gui {

class ViewRegistry;

class ViewEvents : public DocumentEvents {
 public:
  explicit ViewEvents(const ViewRegistry& views) : views_(views) {}

  void Refresh() override;
  void Reinitialise() override;
  void OptionLoad() override;
  // The window keeps the program title; the document's title is not shown.

 private:
  const ViewRegistry& views_;
};

}  // namespace qzisp::gui
