#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qzisp {

// SHA-256 of a buffer as 64 lowercase hex digits.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

}  // namespace qzisp
