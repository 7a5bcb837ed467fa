// serve: the line on a web page, read from the series store.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/line_page.h"
#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/work/line_database.h"
#include "core/work/line_view.h"
#include "core/work/series_store.h"

namespace qzisp::cli {
namespace {

// Printed before the help text and handed to RejectLeftovers for its usage errors.
constexpr const char* kUsage =
    "qzisp-cli serve [--line URL | --profile FILE] [--listen ADDR:PORT] [--token-file F]";

// A raw string that begins with a newline, printed right after the usage line.
constexpr const char* kHelp = R"(
Serves one page and its JSON for people who watch a line from an office or
a phone: each series (next number, numbers programmed, unknown, returned,
the range used), each station's passes, failures, yield and chips per hour
in the shift, which stations run and which went quiet, the last failures,
the history of one serial number, and the record as CSV. The page updates
itself every few seconds, in Chinese or English (the browser's language,
with a switch). It only reads: a database role with SELECT on the tables
qzisp_series, qzisp_number and qzisp_record is enough.

  --line URL        the line database (libpq connection text); default the
                    profile's [Line] Database
  --profile FILE    this machine's series store, beside FILE (without --line
                    and without a [Line] Database: the profile in force)
  --listen A:P      the address and port to listen on (default
                    127.0.0.1:8080; port 0: any free port). An address other
                    than 127.0.0.1 or [::1] needs --token-file
  --token-file F    a secret of 16 to 256 characters on the file's first
                    line; every request must carry it (the page: open
                    http://A:P/?token=SECRET once; scripts: the header
                    "Authorization: Bearer SECRET")

Paths: /  /api/summary?hours=H[&series=S]  /api/serial?sn=HEX
/report.csv[?since=YYYY-MM-DD&station=S&series=S]. A request whose query is
malformed or longer than 2048 characters gets 400. Runs until Ctrl-C or
SIGTERM (exit status 0). Passwords of the connection text are never shown.
)";

// Longest request target taken (path and query); longer is refused with 400.
constexpr std::size_t kMaxTarget = 2048;
// Cookie that carries the token once the page was opened with ?token=; Admit sets it and reads it
// back through CookieValue.
constexpr const char* kCookie = "qzisp_token";

bool IsLoopbackAddress(const std::string& a) {
  return a == "127.0.0.1" || a == "::1" || a == "localhost";
}

// The peer of a connection: 127.0.0.0/8, ::1 or ::ffff:127.x.
bool IsLoopbackPeer(const std::string& a) {
  return a.rfind("127.", 0) == 0 || a == "::1" || a.rfind("::ffff:127.", 0) == 0;
}

// A bracketed host is IPv6: "[::1]:8080" gives host "::1" and port 8080. Otherwise the last colon
// splits host from port. Ports 0 to 65535 are accepted, and 0 later asks for any free port.
bool ParseListen(const std::string& text, std::string& host, int& port) {
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) return false;  // IPv6 needs brackets
  }
  long v = 0;
  if (host.empty() || !ParseWholeLong(portText, v) || v < 0 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

std::string ReadToken(const std::string& path, std::string& error) {
  std::ifstream in(path);
  // The comma expression stores the message and returns an empty token, which the caller treats as
  // failure.
  if (!in) return error = "cannot read " + path + ": " + std::strerror(errno), std::string();
  std::string token;
  std::getline(in, token);
  // Trailing CR, spaces and tabs are dropped, so a file saved with CRLF line ends gives the same
  // secret.
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
    token.pop_back();
  if (token.size() < 16 || token.size() > 256) {
    error = path + " must hold a secret of 16 to 256 characters on its first line";
    return {};
  }
  // The token goes unquoted into a Set-Cookie header in Admit, so characters that would end or
  // split a cookie value are refused.
  for (const char c : token)
    if (c <= ' ' || c == ';' || c == ',' || c == '"' || c == '\\' || c == 0x7F)
      return error = path + ": the secret may hold no blanks, control characters or ;,\"\\",
             std::string();
  return token;
}

// Walks "a=1; qzisp_token=X; b=2" item by item, skipping spaces and semicolons, and returns "X"
// for the first item starting with name=; returns empty when none matches.
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
    const auto end = std::min(header.find(';', pos), header.size());
    const std::string item = header.substr(pos, end - pos);
    if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
    pos = end;
  }
  return {};
}

// Every error answer, including those from the error handler, is a JSON object {"error": ...} with
// the given status.
void JsonError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content("{\"error\":" + JsonString(message) + "}", "application/json; charset=utf-8");
}

// Shared by the pre-routing handler and the routes; view points to a LineView on Serve's stack
// that lives through the whole listen, and port is set only after binding.
struct Served {
  LineView* view = nullptr;
  std::string token;  // empty: loopback only, no token
  int port = 0;
};

// Everything a request must pass before it is answered: GET only, a target
// of bounded length, a well-formed query, and who may ask.
httplib::Server::HandlerResponse Admit(const Served& s, const httplib::Request& req,
                                       httplib::Response& res) {
  // HEAD passes along with GET; every other method gets 405 and an Allow header.
  if (req.method != "GET" && req.method != "HEAD") {
    JsonError(res, 405, "this server only reads");
    res.set_header("Allow", "GET, HEAD");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.target.size() > kMaxTarget) {
    JsonError(res, 400, Format("request longer than %zu characters", kMaxTarget));
    return httplib::Server::HandlerResponse::Handled;
  }
  // Only the text after the first '?' is checked.
  const auto mark = req.target.find('?');
  if (mark != std::string::npos &&
      !WellFormedQuery(std::string_view(req.target).substr(mark + 1))) {
    JsonError(res, 400, "malformed query: key=value pairs joined by &, escapes of %XX");
    return httplib::Server::HandlerResponse::Handled;
  }
  LineViewQuery q;
  std::string error;
  // Parameters are checked here for every path, so a bad one is refused before the token check;
  // the routes parse them again to use them.
  if (!ParseLineViewParams(req.params, q, error)) {
    JsonError(res, 400, error);
    return httplib::Server::HandlerResponse::Handled;
  }
  // An empty token means the host was one of the loopback names, since Serve refuses any other
  // host without a token file.
  if (s.token.empty()) {
    // Bound to the loopback address: only this machine may ask, and only by
    // its own name (a web page elsewhere that renames its host to
    // 127.0.0.1 gets no answer).
    const std::string host = req.get_header_value("Host");
    const std::string port = ":" + std::to_string(s.port);
    const bool ownName =
        host == "127.0.0.1" + port || host == "localhost" + port || host == "[::1]" + port;
    if (!IsLoopbackPeer(req.remote_addr) || !ownName) {
      JsonError(res, 403, "this server answers requests of this machine only");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }
  // Looks first in the Authorization bearer header, then in the cookie, then in the token query
  // parameter; the first non-empty value is the one compared.
  std::string given;
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0) given = auth.substr(7);
  if (given.empty()) given = CookieValue(req.get_header_value("Cookie"), kCookie);
  if (given.empty()) given = req.get_param_value("token");
  if (!SameSecret(given, s.token)) {
    JsonError(res, 401, "this server needs its token");
    res.set_header("WWW-Authenticate", "Bearer");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.has_param("token") && req.path == "/") {
    // The page opened with its token: kept as a cookie, out of the address.
    res.set_header("Set-Cookie",
                   std::string(kCookie) + "=" + s.token + "; Path=/; HttpOnly; SameSite=Strict");
    // A 303 makes the browser fetch / again with GET, without the token in the address; from then
    // on the cookie carries it.
    res.set_redirect("/", 303);
    return httplib::Server::HandlerResponse::Handled;
  }
  // Unhandled lets httplib go on to the matching route.
  return httplib::Server::HandlerResponse::Unhandled;
}

void Routes(httplib::Server& svr, Served& s) {
  // A lang query parameter overrides the Accept-Language choice; only the first six-character
  // @LANG@ in the page is replaced.
  svr.Get("/", [](const httplib::Request& req, httplib::Response& res) {
    std::string lang = req.get_param_value("lang");
    if (lang.empty()) lang = ChooseLanguage(req.get_header_value("Accept-Language"));
    std::string page = kLinePageHtml;
    page.replace(page.find("@LANG@"), 6, lang);
    res.set_content(page, "text/html; charset=utf-8");
  });
  svr.Get("/line.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kLinePageJs, "text/javascript; charset=utf-8");
  });
  svr.Get("/line.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kLinePageCss, "text/css; charset=utf-8");
  });
  // The routes capture s by reference, and Serve keeps it alive until listening ends; parameter
  // errors give 400, failures of the view give 503.
  svr.Get("/api/summary", [&s](const httplib::Request& req, httplib::Response& res) {
    LineViewQuery q;
    LineSummary summary;
    std::string error;
    if (!ParseLineViewParams(req.params, q, error)) return JsonError(res, 400, error);
    if (!s.view->Summary(q, summary, error)) return JsonError(res, 503, error);
    res.set_content(LineSummaryJson(summary, s.view->Source()), "application/json; charset=utf-8");
  });
  svr.Get("/api/serial", [&s](const httplib::Request& req, httplib::Response& res) {
    LineViewQuery q;
    LineSerialHistory history;
    std::string error;
    if (!ParseLineViewParams(req.params, q, error)) return JsonError(res, 400, error);
    // Without sn there is no serial to trace, so an empty Serial is refused with 400.
    if (q.Serial.empty()) return JsonError(res, 400, "sn takes 1 to 16 hexadecimal digits");
    if (!s.view->History(q, history, error)) return JsonError(res, 503, error);
    res.set_content(LineHistoryJson(history), "application/json; charset=utf-8");
  });
  svr.Get("/report.csv", [&s](const httplib::Request& req, httplib::Response& res) {
    LineViewQuery q;
    std::string csv, error;
    if (!ParseLineViewParams(req.params, q, error)) return JsonError(res, 400, error);
    if (!s.view->ReportCsv(q, csv, error)) return JsonError(res, 503, error);
    // Makes browsers save the CSV as line-report.csv instead of showing it.
    res.set_header("Content-Disposition", "attachment; filename=\"line-report.csv\"");
    res.set_content(csv, "text/csv; charset=utf-8");
  });
}

}  // namespace

// Steps run in order: read the options, settle token or loopback, open the store read-only, block
// the stop signals, set up and bind the server, then listen until a signal arrives.
int Serve(int argc, char** argv, int first) {
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout << "usage: " << kUsage << '\n' << kHelp;
    return kExitOk;
  }
  const auto line = args.Option("line");
  const auto profileOption = args.Option("profile");
  const std::string listen = args.Option("listen").value_or("127.0.0.1:8080");
  const auto tokenFile = args.Option("token-file");
  if (RejectLeftovers(args, 0, kUsage)) return kExitUsage;
  // Error(...), kExitUsage prints the message and returns the usage status in one expression.
  if (line && profileOption) return Error("give --line or --profile, not both"), kExitUsage;
  std::string host;
  int port = 0;
  if (!ParseListen(listen, host, port))
    return Error("--listen takes ADDRESS:PORT, such as 127.0.0.1:8080 or [::1]:8080, not \"" +
                 listen + "\""),
           kExitUsage;
  Served served;
  std::string error;
  // A token file allows any listen host; without one, only the names IsLoopbackAddress accepts may
  // be bound.
  if (tokenFile) {
    served.token = ReadToken(*tokenFile, error);
    if (served.token.empty()) return Error(error), kExitUsage;
  } else if (!IsLoopbackAddress(host)) {
    return Error("listening on " + host +
                 " lets other machines ask: give --token-file with a secret they must send"),
           kExitUsage;
  }

  const std::string profilePath = profileOption.value_or(Profile::DefaultPath());
  std::string url = line.value_or("");
  // With neither option the database text comes from the profile in force; --profile alone skips
  // the database and reads the series store beside that profile.
  if (!line && !profileOption) url = LineConfig::FromProfile(Profile(profilePath)).Database;
  std::unique_ptr<SqlLink> link;
  std::string source;
  std::function<std::string(const std::string&)> scrub;
  // A non-empty URL opens PostgreSQL; source shows the URL redacted, and scrub strips its password
  // from error texts.
  if (!url.empty()) {
    link = OpenReadOnlyPgLink(url, error);
    source = "the line database " + RedactDatabaseUrl(url);
    scrub = [url](const std::string& text) { return ScrubPassword(text, url); };
  } else {
    if (!FileExists(profilePath)) return Error("no profile " + profilePath), kExitUsage;
    const std::string store = ProfileSeriesStorePath(profilePath);
    // A missing store gives kExitFailed, not a usage error, since it appears only after the first
    // chip is programmed with this profile.
    if (!FileExists(store))
      return Error("no series store for " + profilePath + " yet (" + store +
                   "): the first chip programmed with this profile starts one"),
             kExitFailed;
    link = OpenReadOnlySqliteLink(store, error);
    source = "the series store " + store;
  }
  if (!link) return Error(error), kExitFailed;
  LineView view(std::move(link), source, scrub, !url.empty());
  served.view = &view;

  // Ctrl-C and SIGTERM stop the server from a thread of their own: the
  // listening thread is the one that must return.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, sig);
  // Threads created after this inherit the blocked mask, so the three signals reach the program
  // only through sigwait in the stopper thread.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that closes early would otherwise end the process with SIGPIPE on a write.
  std::signal(SIGPIPE, SIG_IGN);

  httplib::Server svr;
  svr.set_default_headers({{"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"X-Frame-Options", "DENY"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Content-Security-Policy",
                            "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                            "form-action 'self'"}});
  // Requests are capped at 4096 body bytes; Admit lets only GET and HEAD through anyway.
  svr.set_payload_max_length(4096);
  svr.set_read_timeout(10, 0);
  svr.set_write_timeout(30, 0);
  // Admit runs before routing for every request, unknown paths included.
  svr.set_pre_routing_handler([&served](const httplib::Request& req, httplib::Response& res) {
    return Admit(served, req, res);
  });
  Routes(svr, served);
  // Gives a JSON body to errors that have none, such as a 404 for an unknown path, and keeps
  // bodies already set by JsonError.
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty())
      JsonError(res, res.status,
                res.status == 404 ? "no such page" : Format("HTTP %d", res.status));
  });

  // bind_to_any_port returns the chosen port or a negative value; both branches leave port 0 on
  // failure, so the single check below reports it.
  if (port == 0) {
    port = svr.bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!svr.bind_to_port(host, port)) {
    port = 0;
  }
  if (port == 0) {
    // The mask is restored before returning, since no stopper thread exists yet.
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    return Error("cannot listen on " + listen + ": " + std::strerror(errno)), kExitFailed;
  }
  // Admit's Host check needs the real port, which for a listen port of 0 is known only now.
  served.port = port;
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::cout << "serving http://" << shown << ":" << port << "/ from " << source
            << (served.token.empty() ? "" : " (token required)") << std::endl;

  // Tells whether the stopper has already taken a signal.
  std::atomic<bool> signalled{false};
  // Waits for SIGINT, SIGTERM or SIGHUP, then stops the server, which makes listen_after_bind
  // return on this thread.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    svr.stop();
  });
  // Blocks until svr.stop() or a listen error ends it.
  const bool listened = svr.listen_after_bind();
  // Listening that ended on its own wakes the stopper.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  // The SIGTERM sent above stays pending for the stopper, which blocks it, so its sigwait returns
  // and the join cannot hang.
  stopper.join();
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  // A listen that failed, rather than being stopped, is reported with the text for errno.
  if (!listened) return Error("the server stopped: " + std::string(std::strerror(errno))), 1;
  return kExitOk;
}

}  // namespace qzisp::cli
