// The jump host against a real OpenSSH server (test_support/ssh_server.sh)
// in front of the real PostgreSQL servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/sessions.hpp"
#include "infrastructure/db_client/ssh.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "infrastructure/db_client/test_support/ssh_server.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using test_support::pg_cluster;
using test_support::ssh_server;

DataSourceConfig through_ssh(SshAuth auth, const std::string& user, std::optional<std::string> key = std::nullopt) {
    use_ssh_jump_hosts();
    auto c = pg_cluster().config(pg_cluster().plain_port);
    c.host = "127.0.0.1";
    SshConfig s;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.port = ssh_server().port;
    s.user = user;
    s.auth = auth;
    s.key_path = std::move(key);
    c.ssh = s;
    return c;
}

ConnectSecrets db_password() {
    ConnectSecrets s;
    s.password = "scram-pass";
    return s;
}

HostKeyTrust trusted() { return {ssh_server().host_fp, std::nullopt}; }

std::string error_of(const DataSourceConfig& c, const ConnectSecrets& s, const HostKeyTrust& t) {
    auto d = connect_postgres(c, s, t);
    if (d) return "connected";
    return d.error().message;
}

Cell first_cell(DbDriver& d, const std::string& sql) {
    auto r = d.execute({sql}, {});
    if (!r || r->empty() || r->front().kind != ExecResult::Kind::Rows) throw std::runtime_error("query failed");
    return r->front().rows.cells().at(0).at(0);
}

TEST(SshJumpHost, KeysAndPasswordsCarryTheDatabaseConnection) {
    const auto& ssh = ssh_server();
    struct Case {
        const char* what;
        DataSourceConfig config;
        ConnectSecrets secrets;
    };
    std::vector<Case> cases;
    cases.push_back({"key file", through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.user_key), db_password()});
    auto enc = db_password();
    enc.ssh_passphrase = "key-pass";
    cases.push_back({"encrypted key file", through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.user_key_enc), enc});
    cases.push_back({"RSA key", through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.rsa_key), db_password()});
    cases.push_back({"encrypted RSA key", through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.rsa_key_enc), enc});
    cases.push_back({"ECDSA key", through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.ecdsa_key), db_password()});
    auto read_file = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto inline_key = db_password();
    inline_key.ssh_key_inline = read_file(ssh.user_key);
    cases.push_back({"inline key", through_ssh(SshAuth::KeyInline, ssh.key_user), inline_key});
    // A key pasted from a file written on Windows, and one pasted without its last line end.
    for (const auto& [what, path] : {std::pair{"inline key with CRLF line ends", ssh.user_key},
                                     std::pair{"inline RSA key with CRLF line ends", ssh.rsa_key}}) {
        std::string text;
        for (char ch : read_file(path)) {
            if (ch == '\n') text.push_back('\r');
            text.push_back(ch);
        }
        auto crlf = db_password();
        crlf.ssh_key_inline = text;
        cases.push_back({what, through_ssh(SshAuth::KeyInline, ssh.key_user), crlf});
    }
    auto trimmed = db_password();
    trimmed.ssh_key_inline = read_file(ssh.user_key);
    while (!trimmed.ssh_key_inline->empty() && trimmed.ssh_key_inline->back() == '\n')
        trimmed.ssh_key_inline->pop_back();
    cases.push_back({"inline key without its last line end", through_ssh(SshAuth::KeyInline, ssh.key_user), trimmed});
    if (!ssh.password_user.empty()) {
        auto pw = db_password();
        pw.ssh_password = "ssh-pass";
        cases.push_back({"password", through_ssh(SshAuth::Password, ssh.password_user), pw});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = connect_postgres(c.config, c.secrets, trusted());
        ASSERT_TRUE(d) << d.error().message;
        EXPECT_EQ(first_cell(**d, "SELECT 41 + 1"), 42);
        // The server sees the connection coming from the jump host's end of the channel.
        EXPECT_EQ(first_cell(**d, "SELECT current_user"), "scram_user");
        (*d)->close();
    }
    if (ssh.password_user.empty()) GTEST_SKIP() << "password login needs the tests to run as root";
}

TEST(SshJumpHost, HostKeysAreCheckedAndFailuresNamed) {
    const auto& ssh = ssh_server();
    auto cfg = through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.user_key);
    EXPECT_EQ(error_of(cfg, db_password(), {}), "SSH_HOST_KEY_UNKNOWN:" + ssh.host_fp);
    // A just-trusted key connects; a stored key that differs is refused even then.
    EXPECT_EQ(error_of(cfg, db_password(), {std::nullopt, ssh.host_fp}), "connected");
    EXPECT_EQ(error_of(cfg, db_password(), {ssh.other_fp, ssh.host_fp}),
              "SSH_HOST_KEY_MISMATCH:" + ssh.other_fp + ":" + ssh.host_fp);

    struct Case {
        const char* what;
        DataSourceConfig config;
        ConnectSecrets secrets;
        std::string error;
    };
    auto no_pass = through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.user_key_enc);
    auto wrong_pass = db_password();
    wrong_pass.ssh_passphrase = "nope";
    auto not_a_key = db_password();
    not_a_key.ssh_key_inline = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
    auto putty_key = db_password();
    putty_key.ssh_key_inline =
        "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: k\nPublic-Lines: 1\nAAAA\n";
    auto garbage = db_password();
    garbage.ssh_key_inline = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 someone@host\n";
    const Case cases[] = {
        {"stranger key", through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.stranger_key), db_password(),
         "SSH authentication failed"},
        {"encrypted key without passphrase", no_pass, db_password(),
         "this SSH private key is encrypted; a passphrase is required"},
        {"wrong passphrase", no_pass, wrong_pass, "failed to decrypt SSH private key: wrong passphrase?"},
        {"missing key file", through_ssh(SshAuth::KeyFile, ssh.key_user, "/no/such/key"), db_password(),
         "failed to read SSH key file /no/such/key: No such file or directory"},
        {"no key path", through_ssh(SshAuth::KeyFile, ssh.key_user), db_password(), "SSH key file path is not set"},
        {"no inline key", through_ssh(SshAuth::KeyInline, ssh.key_user), db_password(), "SSH private key is not set"},
        {"a PEM key", through_ssh(SshAuth::KeyInline, ssh.key_user), not_a_key,
         "failed to parse SSH private key: not an OpenSSH private key (this is a PEM key: \"ssh-keygen -p -f <key "
         "file>\" rewrites it in the OpenSSH form)"},
        {"a PEM key file of ssh-keygen", through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.rsa_pem_key), db_password(),
         "failed to parse SSH private key: not an OpenSSH private key (this is a PEM key: \"ssh-keygen -p -f <key "
         "file>\" rewrites it in the OpenSSH form)"},
        {"a PuTTY key", through_ssh(SshAuth::KeyInline, ssh.key_user), putty_key,
         "failed to parse SSH private key: not an OpenSSH private key (this is a PuTTY key: PuTTYgen's \"Export "
         "OpenSSH key\" writes it in the OpenSSH form)"},
        {"no key at all", through_ssh(SshAuth::KeyInline, ssh.key_user), garbage,
         "failed to parse SSH private key: not an OpenSSH private key"},
        {"no SSH password", through_ssh(SshAuth::Password, ssh.key_user), db_password(), "SSH password is not set"},
        {"agent", through_ssh(SshAuth::Agent, ssh.key_user), db_password(), "ssh-agent auth is not supported yet"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.config, c.secrets, trusted()), c.error) << c.what;

    auto refused = cfg;
    refused.ssh->port = 1;
    EXPECT_TRUE(error_of(refused, db_password(), trusted()).starts_with("failed to establish SSH connection: "));
}

TEST(SshJumpHost, AChannelTheJumpHostRefusesIsAnSshError) {
    const auto& ssh = ssh_server();
    // A loopback port that nothing listens on: the jump host cannot connect
    // to it and refuses the channel.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(probe);
    for (auto sslmode : {SslMode::Disable, SslMode::Require}) {
        auto cfg = through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.user_key);
        cfg.port = ntohs(a.sin_port);
        cfg.ssl_mode = sslmode;
        const auto error = error_of(cfg, db_password(), trusted());
        EXPECT_TRUE(error.starts_with("SSH error: ")) << error;
        EXPECT_EQ(error.find("TLS"), std::string::npos) << error;
    }
}

TEST(SshJumpHost, CancelTravelsThroughTheJumpHost) {
    const auto& ssh = ssh_server();
    auto d = connect_postgres(through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.user_key), db_password(), trusted());
    ASSERT_TRUE(d) << d.error().message;
    auto canceller = (*d)->canceller();
    auto running = std::async(std::launch::async, [&] { return (*d)->execute({"SELECT pg_sleep(30)"}, {}); });
    // Until the statement ends: the first cancels may come before it runs.
    while (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        ASSERT_TRUE(canceller->cancel());
    auto r = running.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->front().error.sqlstate, "57014");
    (*d)->close();
}

// Keep-alives every 100 ms for the forwards a test opens.
struct QuickKeepalives {
    QuickKeepalives() { set_ssh_keepalive_interval(std::chrono::milliseconds(100)); }
    ~QuickKeepalives() { set_ssh_keepalive_interval(std::chrono::seconds(30)); }
};

// The keep-alive requests the jump host has logged so far.
std::size_t keepalives_received() {
    std::ifstream log(ssh_server().dir + "/sshd.log");
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("rtype keepalive@openssh.com want_reply 1") != std::string::npos) ++n;
    return n;
}

// Stops the jump host's processes that serve this process's connections to
// it while it lives: they take nothing in and answer nothing. Other tests'
// connections to the same jump host go on.
class JumpHostPaused {
  public:
    JumpHostPaused() {
        char port[8];
        std::snprintf(port, sizeof port, ":%04X", ssh_server().port);
        const std::string jump = "0100007F" + std::string(port);
        // The jump host's ends of this process's connections, by their sockets.
        std::vector<std::string> ours, theirs;
        const auto rows = tcp_rows();
        for (const auto& r : rows)
            if (r.remote == jump && r.state == "01" && holds(getpid(), r.inode)) ours.push_back(r.local);
        for (const auto& r : rows)
            if (r.local == jump && std::find(ours.begin(), ours.end(), r.remote) != ours.end())
                theirs.push_back(r.inode);
        DIR* d = opendir("/proc");
        while (dirent* e = d ? readdir(d) : nullptr) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0 || pid == getpid()) continue;
            for (const auto& inode : theirs)
                if (holds(pid, inode)) {
                    stopped_.push_back(pid);
                    break;
                }
        }
        if (d) closedir(d);
        for (pid_t p : stopped_) kill(p, SIGSTOP);
    }
    ~JumpHostPaused() {
        for (pid_t p : stopped_) kill(p, SIGCONT);
    }
    bool any() const { return !stopped_.empty(); }

  private:
    struct Row {
        std::string local, remote, state, inode;
    };
    static std::vector<Row> tcp_rows() {
        std::vector<Row> out;
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line);
        while (std::getline(tcp, line)) {
            std::istringstream in(line);
            std::string slot, queues, timer, retr, uid, timeout;
            Row r;
            in >> slot >> r.local >> r.remote >> r.state >> queues >> timer >> retr >> uid >> timeout >> r.inode;
            out.push_back(r);
        }
        return out;
    }
    static bool holds(pid_t pid, const std::string& inode) {
        const std::string target = "socket:[" + inode + "]", dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* d = opendir(dir.c_str());
        bool found = false;
        while (dirent* e = d && !found ? readdir(d) : nullptr) {
            char buf[64];
            ssize_t n = readlink((dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
            found = n > 0 && target == std::string(buf, static_cast<std::size_t>(n));
        }
        if (d) closedir(d);
        return found;
    }
    std::vector<pid_t> stopped_;
};

TEST(SshKeepalive, AnIdleForwardAsksTheJumpHostAndStaysWhileItAnswers) {
    QuickKeepalives quick;
    const auto before = keepalives_received();
    const auto& ssh = ssh_server();
    auto d = connect_postgres(through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.user_key), db_password(), trusted());
    ASSERT_TRUE(d) << d.error().message;
    // Idle, the forward asks again and again; each answer keeps it up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (keepalives_received() < before + 5) {
        ASSERT_LT(std::chrono::steady_clock::now(), until)
            << "the jump host was asked " << keepalives_received() - before << " times";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE((*d)->alive());
    EXPECT_EQ(first_cell(**d, "SELECT 42"), 42);
    (*d)->close();
}

TEST(SshKeepalive, AJumpHostThatStopsAnsweringEndsTheSessionAsLost) {
    QuickKeepalives quick;
    SessionTable table;
    std::mutex m;
    std::condition_variable cv;
    std::vector<nlohmann::json> events;
    table.set_emit([&](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name != "db://session") return;
        std::lock_guard lk(m);
        events.push_back(nlohmann::json::parse(payload.dump()));
        cv.notify_all();
    });
    const auto& ssh = ssh_server();
    OpenPlan plan;
    plan.ds_id = "ds";
    plan.account_id = "A";
    plan.config = through_ssh(SshAuth::KeyFile, ssh.key_user, ssh.user_key);
    plan.password_mode = "keychain";
    plan.stored = db_password();
    plan.stored_fp = ssh.host_fp;
    SessionPurpose console{SessionPurpose::Kind::Console, "c1"};
    auto info = table.open(plan, std::nullopt, console, std::nullopt, std::nullopt);
    ASSERT_TRUE(info) << info.error();
    const std::string id = (*info)["sessionId"];
    {
        JumpHostPaused paused;
        ASSERT_TRUE(paused.any());
        std::unique_lock lk(m);
        const bool lost = cv.wait_for(lk, std::chrono::seconds(60), [&] {
            for (const auto& e : events)
                if (e["sessionId"] == id && e["state"] == "broken" && e["error"] == kSessionLost) return true;
            return false;
        });
        EXPECT_TRUE(lost) << "the session was not given up: " << nlohmann::json(events).dump();
    }
    table.close_all_sessions();
    table.wait_closes();
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
