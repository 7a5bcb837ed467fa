#include "common/prompt.h"
#include "image/qzisp_doc.h"

namespace qzisp {

bool CQZISPDoc::OpenProjectBranch(const std::string&, std::uint8_t*) {
  prompt().Message("project files: not yet supported");
  return false;
}

}  // namespace qzisp
