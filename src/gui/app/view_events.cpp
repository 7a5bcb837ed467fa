#include "gui/app/view_events.h"

#include "gui/app/ui_thread.h"
#include "gui/app/view_registry.h"
#include "gui/views/document_view.h"

namespace qzisp::gui {

void ViewEvents::RefreshViews() {
  for (DocumentView* v : views_.DocumentViews()) v->OnRefresh();
}

void ViewEvents::Refresh() {
  if (OnUiThread()) {
    RefreshViews();
    return;
  }
  if (refreshPosted_.exchange(true)) return;  // the one on its way will do
  QMetaObject::invokeMethod(
      &receiver_,
      [this] {
        // Cleared first: a refresh asked for while this one runs posts anew.
        refreshPosted_.store(false);
        RefreshViews();
      },
      Qt::QueuedConnection);
}

void ViewEvents::Reinitialise() {
  RunOnUiThread([this] {
    for (DocumentView* v : views_.DocumentViews()) v->OnReinitialise();
  });
}

void ViewEvents::OptionLoad() {
  RunOnUiThread([this] {
    for (DocumentView* v : views_.DocumentViews()) v->OnOptionLoad();
  });
}

}  // namespace qzisp::gui
