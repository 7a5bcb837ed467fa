#pragma once
// What the document tells its views. The GUI forwards each call to the views
// registered for it; the CLI and tests ignore or record them.
namespace qzisp {

class DocumentEvents {
 public:
  virtual ~DocumentEvents() = default;
  // Re-read everything from the document (after an open, an EEPROM load, a
  // model change, a task's success).
  virtual void Refresh() {}
  // Run the views' initial update again (settings form after a model change).
  virtual void Reinitialise() {}
  // Project opened or option bytes replaced: load boxes from the option
  // bytes, follow the project's model, show the empty dump.
  virtual void OptionLoad() {}
  // The document title changed (the file name of the last open).
  virtual void TitleChanged() {}
};

}  // namespace qzisp
