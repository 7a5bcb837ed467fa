#pragma once
// Reading a chip's code, option area or EEPROM back (a task's read-back,
// run on its worker like a cycle) and saving the code read.
#include <string>

namespace qzisp {

class CQZISPDoc;
class Prompt;

enum class ReadBackKind { Eeprom, Code, Option };

// The read-back buffers' save (UI thread): filter 1 = BIN, 2 = HEX. The
// extension is forced as the save dialog does (".bin" removed everywhere,
// then appended). false, with a message, when the file cannot be created.
bool SaveReadCode(CQZISPDoc& doc, std::string path, int filter, Prompt& prompt);

}  // namespace qzisp
