#include "gui/app/view_events.h"

#include "gui/app/ui_thread.h"
#include "gui/app/view_registry.h"
#include "gui/views/document_view.h"

namespace qzisp::gui {

void ViewEvents::Refresh() {
  RunOnUiThread([this] {
    for (DocumentView* v : views_.DocumentViews()) v->OnRefresh();
  });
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
