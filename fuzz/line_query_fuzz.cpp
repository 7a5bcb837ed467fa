// What qzisp-cli serve reads from a request before it asks the database:
// the query string (its form checked, split and decoded by the HTTP
// library, then checked key by key), a serial number typed into the search, the Accept-Language
// header and a token.
//
// Input: a first line used as Accept-Language and as a token, then the
// query string's bytes.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/work/line_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string header = input.substr(0, newline);
  const std::string query = newline == std::string::npos ? "" : input.substr(newline + 1);

  const std::string lang = qzisp::ChooseLanguage(header);
  if (lang != "en" && lang != "zh") std::abort();
  if (qzisp::SameSecret(header, "fuzz-token-0123456789") != (header == "fuzz-token-0123456789"))
    std::abort();

  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  if (qzisp::WellFormedQuery(query)) {
    // Each piece became one parameter: nothing was dropped or cut (the
    // library keeps one of pieces that repeat each other exactly).
    std::set<std::string> pieces;
    for (std::size_t at = 0; !query.empty();) {
      const auto amp = query.find('&', at);
      pieces.insert(query.substr(at, amp == std::string::npos ? amp : amp - at));
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
    if (params.size() != pieces.size()) std::abort();
  }
  qzisp::LineViewQuery q;
  std::string error;
  if (qzisp::ParseLineViewParams(params, q, error)) {
    if (q.Hours < 1 || q.Hours > 168) std::abort();
    if (!q.Serial.empty() && q.Serial.size() != 16) std::abort();
    for (const std::string* name : {&q.Series, &q.Station})
      if (name->find_first_of("'\";\\ ") != std::string::npos) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  for (const auto& [key, value] : params) {
    std::string hex;
    if (qzisp::ParseSerialSearch(value, hex) &&
        (hex.size() != 16 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos))
      std::abort();
  }
  return 0;
}
