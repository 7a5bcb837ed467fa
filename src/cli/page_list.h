#pragma once
// Page lists as the command line writes them: "0-5,9", "all", "used".
#include <cstdint>
#include <string>

#include "core/image/qzisp_doc.h"

namespace qzisp::cli {

// Reads LIST into an 8-byte page map (bit p%8 of byte p/8). "all" is every
// page below romPages, "used" every page holding code below codePages;
// otherwise numbers and ranges "a-b" separated by commas, each below
// romPages. false, with a message naming the part at fault, for anything
// else (the map is then untouched).
bool ParsePageList(const std::string& list, unsigned romPages, unsigned codePages,
                   std::uint8_t map[8], std::string& error);

// The map as a list: "0-5,9", "none" when empty.
using qzisp::FormatPageList;

}  // namespace qzisp::cli
