#pragma once
// The document's notifications delivered to the registered views. On the UI
// thread they run at once. From a worker, Reinitialise and OptionLoad wait
// until the views have run them; Refresh (a programming task's after every
// chip) is posted and does not wait: the views read the document when it
// runs, so refreshes that come faster than the UI thread serves them are
// merged into one.
#include <QObject>

#include <atomic>

#include "core/image/document_events.h"

namespace qzisp::gui {

class ViewRegistry;

class ViewEvents : public DocumentEvents {
 public:
  // Constructed on the UI thread.
  explicit ViewEvents(const ViewRegistry& views) : views_(views) {}

  void Refresh() override;
  void Reinitialise() override;
  void OptionLoad() override;
  // The window keeps the program title; the document's title is not shown.

 private:
  void RefreshViews();

  const ViewRegistry& views_;
  // Receiver of the posted refreshes: one not run yet is dropped with it.
  QObject receiver_;
  std::atomic<bool> refreshPosted_{false};
};

}  // namespace qzisp::gui
