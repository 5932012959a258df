#pragma once
// Real peers on loopback for the HTTP client's tests: the Node test server,
// openssl s_server, tinyproxy, and a real application database for the jar.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/http/executor.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace brevane_lib::infrastructure::http::test_support {

// A child process, killed and reaped when the object goes.
class Child {
  public:
    Child(const std::vector<std::string>& argv, bool pipe_stdin = true);
    ~Child();
    // One line of the child's stdout, or "" after timeout_ms.
    std::string read_line(int timeout_ms);
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buf_;
};

// True when a tool is missing and the run is not CI (then a test may skip).
bool may_skip_without(const std::string& tool);
int free_port();
bool wait_for_port(int port, int timeout_ms);

// A self-signed certificate for localhost and 127.0.0.1.
struct TestCert {
    std::filesystem::path cert, key;
};
TestCert make_cert(const std::filesystem::path& dir);

class NodeServer {
  public:
    NodeServer();
    std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_port) + path; }
    std::string https(const std::string& path) const {
        return "https://localhost:" + std::to_string(https_port) + path;
    }
    std::string h2(const std::string& path) const { return "https://localhost:" + std::to_string(h2_port) + path; }
    std::string h2c(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(h2c_port) + path; }
    int http_port = 0, https_port = 0, h2_port = 0, h2c_port = 0;
    TestCert cert;

  private:
    platform::test_support::TempDir dir_;
    std::unique_ptr<Child> child_;
};

// The application database in a temporary folder, locked like lock_app_db.
class TestDb {
  public:
    TestDb();
    DbLocker locker();
    sqlite3* raw() const { return conn_->raw(); }
    db::Connection& conn() { return *conn_; }
    std::mutex mutex;

  private:
    platform::test_support::TempDir dir_;
    std::unique_ptr<db::Connection> conn_;
};

}  // namespace brevane_lib::infrastructure::http::test_support
