#pragma once
// The text of the code view: file information, code size with CRC16, and a
// hexadecimal dump of the code image and the EEPROM data. The GUI view and
// `qzisp-cli info` show the same text. Lines end in "\r\n".
#include <string>

namespace qzisp {

class CQZISPDoc;

// The full rebuild (initial update, refresh, re-initialise). withDump false
// stops after the code-size line.
std::string BuildCodeViewText(const CQZISPDoc& doc, bool withDump = true);

// The empty dump shown on the option-load notification: Chinese labels in
// every language, zero rows for RomSize.
std::string BuildEmptyDumpText(unsigned romSize);

}  // namespace qzisp
