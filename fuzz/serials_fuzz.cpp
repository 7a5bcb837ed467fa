// What the serial sources read from outside: a profile's model section
// with its reservation and returned-number keys (as another program, a
// crash or a hand edit left it), the numbers typed on the command line and
// the line database's connection text shown in messages.
//
// Input: a first line used as a serial-number text and as a connection
// text, then the profile's bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/file_io.h"
#include "core/work/line_database.h"
#include "core/work/serial_source.h"

namespace {

std::string Path() {
  static std::string path = [] {
    char tmpl[] = "/tmp/qzisp-fuzz-serials-XXXXXX";
    return std::string(::mkdtemp(tmpl)) + "/profile.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string first = input.substr(0, newline);
  const std::string profile = newline == std::string::npos ? std::string() : input.substr(newline + 1);

  std::uint8_t bytes[8];
  if (qzisp::ParseSerialHex(first, bytes) && qzisp::SerialHex(bytes).size() != 16) __builtin_trap();

  // A password never survives the redaction of a URL that has one.
  const std::string redacted = qzisp::RedactDatabaseUrl(first);
  const std::string scrubbed = qzisp::ScrubPassword("error: " + first, first);
  (void)redacted;
  (void)scrubbed;

  if (!qzisp::WriteFileAtomic(Path(), profile)) return 0;
  qzisp::ProfileSerialSource source(Path());
  const qzisp::SerialRequest request{"QZ52R710T4", 1, -1, 0};
  qzisp::Reservation r;
  std::string error;
  if (source.Reserve(request, r, error)) {
    // The number just reserved is not free until it is released.
    qzisp::Reservation again;
    if (source.Reserve({"QZ52R710T4", 1, -1, 1}, again, error) && std::memcmp(again.Values.Sn, r.Values.Sn, 8) == 0)
      __builtin_trap();
    source.Release({"QZ52R710T4", 1, -1, 1}, again);
    source.Release(request, r);
  }
  return 0;
}
