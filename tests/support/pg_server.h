#pragma once
// A PostgreSQL server of the test's own: initdb and pg_ctl from the Debian
// package in a temporary folder, listening on a Unix socket in that folder
// (and on 127.0.0.1 when asked), password authentication, run as an
// unprivileged user when the tests run as root. Stopped and removed by the
// destructor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qzisp::test {

class PgServer {
 public:
  static constexpr const char* kUser = "qzisp";
  static constexpr const char* kPassword = "line-pw-5u9Q";

  PgServer() = default;
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;
  ~PgServer() { Stop(); }

  // false with the reason when the server binaries are missing or the
  // server does not start. durable = false turns fsync off (tests).
  // extraOptions are more server options ("-c max_connections=200").
  bool Start(bool tcp, bool durable, std::string& reason, const std::string& extraOptions = "") {
    const std::string bin = FindBinDir();
    if (bin.empty()) {
      reason =
          "no PostgreSQL server binaries in /usr/lib/postgresql/*/bin (scripts/setup installs "
          "postgresql)";
      return false;
    }
    char tmpl[] = "/tmp/qzisp-pg-XXXXXX";
    if (!::mkdtemp(tmpl)) return reason = "cannot create a temporary folder", false;
    dir_ = tmpl;
    std::ofstream(dir_ + "/pw") << kPassword << '\n';
    if (::geteuid() == 0) {
      // The server refuses to run as root.
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody)
        return reason = "running as root and no user \"nobody\" to run the server as", false;
      as_ = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
            " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups -- ";
      for (const auto& p : {dir_, dir_ + "/pw"})
        if (::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
          return reason = "cannot chown " + p, false;
    }
    port_ = FreePort();
    bin_ = bin;
    if (Run(bin + "/initdb -D " + dir_ + "/data -U " + kUser + " --pwfile=" + dir_ +
            "/pw -A scram-sha-256 -E UTF8 --no-sync >" + dir_ + "/initdb.log 2>&1") != 0)
      return reason = "initdb failed: " + ReadFile(dir_ + "/initdb.log"), false;
    std::string options = "-k " + dir_ + " -p " + std::to_string(port_) + " -c listen_addresses=" +
                          (tcp ? std::string("127.0.0.1") : std::string("''"));
    if (!durable) options += " -c fsync=off -c synchronous_commit=off";
    if (!extraOptions.empty()) options += " " + extraOptions;
    if (Run(bin + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o \"" +
            options + "\" start >/dev/null 2>&1") != 0)
      return reason = "the server did not start: " + ReadFile(dir_ + "/server.log"), false;
    started_ = true;
    return true;
  }

  void Stop() {
    if (started_) Run(bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1");
    started_ = false;
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  // Stops the server and starts it again on the same data: connections
  // are lost, the data stays.
  bool Restart() {
    return Run(bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w restart >/dev/null 2>&1") == 0;
  }

  std::string SocketUrl() const {
    return "postgresql://" + std::string(kUser) + ":" + kPassword + "@/postgres?host=" + dir_ +
           "&port=" + std::to_string(port_);
  }
  std::string TcpUrl() const {
    return "postgresql://" + std::string(kUser) + ":" + kPassword +
           "@127.0.0.1:" + std::to_string(port_) + "/postgres";
  }
  const std::string& Dir() const { return dir_; }

 private:
  static std::string FindBinDir() {
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string bin = e.path().string() + "/bin";
      if (!std::filesystem::exists(bin + "/initdb") || !std::filesystem::exists(bin + "/pg_ctl"))
        continue;
      const int version = std::atoi(e.path().filename().c_str());
      if (version > bestVersion) bestVersion = version, best = bin;
    }
    return best;
  }
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 54329;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Run(const std::string& command) const { return std::system((as_ + command).c_str()); }

  std::string dir_, bin_, as_;
  int port_ = 0;
  bool started_ = false;
};

// One server for all the tests of a suite: started by its SetUpTestSuite,
// stopped by its TearDownTestSuite. Get() is null, and Reason() says why,
// when it could not start.
class SuiteServer {
 public:
  static void Start() {
    server_ = std::make_unique<PgServer>();
    if (!server_->Start(false, false, reason_)) server_.reset();
  }
  static void Stop() { server_.reset(); }
  static PgServer* Get() { return server_.get(); }
  static const std::string& Reason() { return reason_; }

 private:
  static inline std::unique_ptr<PgServer> server_;
  static inline std::string reason_;
};

}  // namespace qzisp::test
