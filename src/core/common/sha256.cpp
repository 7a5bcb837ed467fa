/*
 * Hashes a buffer with libsodium's SHA-256 and writes the 32-byte digest as 64 lowercase hex
 * digits, high nibble first.
 */
#include "core/common/sha256.h"

#include <sodium.h>

namespace qzisp {

std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data, size);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace qzisp
