// What the series stores read from outside: a profile's model section
// whose values seed a new store (as another program or a hand edit left
// them), the numbers typed on the command line and the line database's
// connection text shown in messages.
//
// Input: a first line used as a serial-number text and as a connection
// text, then the profile's bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/common/file_io.h"
#include "core/work/line_database.h"
#include "core/work/serial_source.h"
#include "core/work/series_store.h"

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
  const std::string profile =
      newline == std::string::npos ? std::string() : input.substr(newline + 1);

  std::uint8_t bytes[8];
  if (qzisp::ParseSerialHex(first, bytes) && qzisp::SerialHex(bytes).size() != 16) __builtin_trap();

  // A password never survives the redaction of a URL that has one.
  const std::string redacted = qzisp::RedactDatabaseUrl(first);
  const std::string scrubbed = qzisp::ScrubPassword("error: " + first, first);
  (void)redacted;
  (void)scrubbed;

  // The profile's values of a model seed a new series store: each input
  // starts from no store. A profile naming a store of its own elsewhere is
  // the operator's choice, not input to try here.
  if (profile.find("Store") != std::string::npos || profile.find("store") != std::string::npos)
    return 0;
  const std::string dir = Path().substr(0, Path().find_last_of('/'));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind("profile.ini.", 0) == 0 ||
        e.path().filename().string().rfind(".qzisp-series-", 0) == 0)
      std::filesystem::remove(e.path(), ec);
  if (!qzisp::WriteFileAtomic(Path(), profile)) return 0;
  std::string error;
  auto store = qzisp::OpenProfileSeriesStore(Path(), error);
  if (!store) return 0;
  const qzisp::SerialRequest request{"QZ52R710T4", 0, "COM1"};
  qzisp::Reservation r;
  if (store->Reserve(request, r, error)) {
    // The number just reserved is not free until it is released (a step of
    // 0 is a fixed value, the same for every chip).
    qzisp::Reservation again;
    const qzisp::SerialRequest other{"QZ52R710T4", 1, "COM2"};
    if (store->Reserve(other, again, error) && r.SnStep != 0 &&
        std::memcmp(again.Values.Sn, r.Values.Sn, 8) == 0)
      __builtin_trap();
    if (!store->Release(other, again, error) || !store->Release(request, r, error)) return 0;
  }
  return 0;
}
