// The jump host against a real OpenSSH server (test_support/ssh_server.sh)
// in front of the real PostgreSQL servers.
#include <gtest/gtest.h>

#include <future>
#include <unistd.h>

#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"
#include "infrastructure/db_client/test_support/ssh_server.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using test_support::pg_cluster;
using test_support::ssh_server;

DataSourceConfig through_ssh(SshAuth auth, const std::string& user, std::optional<std::string> key = std::nullopt) {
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
    auto inline_key = db_password();
    {
        std::ifstream in(ssh.user_key);
        inline_key.ssh_key_inline = std::string(std::istreambuf_iterator<char>(in), {});
    }
    cases.push_back({"inline key", through_ssh(SshAuth::KeyInline, ssh.key_user), inline_key});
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
        {"not an OpenSSH key", through_ssh(SshAuth::KeyInline, ssh.key_user), not_a_key,
         "failed to parse SSH private key: not an OpenSSH private key"},
        {"no SSH password", through_ssh(SshAuth::Password, ssh.key_user), db_password(), "SSH password is not set"},
        {"agent", through_ssh(SshAuth::Agent, ssh.key_user), db_password(), "ssh-agent auth is not supported yet"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.config, c.secrets, trusted()), c.error) << c.what;

    auto refused = cfg;
    refused.ssh->port = 1;
    EXPECT_TRUE(error_of(refused, db_password(), trusted()).starts_with("failed to establish SSH connection: "));
}

TEST(SshJumpHost, CancelTravelsThroughTheTunnel) {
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

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
