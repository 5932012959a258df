#pragma once
// The OpenSSH server of the jump-host tests (ssh_server.sh): the one the test
// run started (BREVANE_SSH_SERVER), or one this process starts and stops.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "infrastructure/db_client/test_support/pg_cluster.hpp"

namespace brevane_lib::infrastructure::db_client::test_support {

struct SshServer {
    std::uint16_t port = 0;
    std::string key_user;
    std::string password_user;  // empty when the tests do not run as root
    std::string user_key, user_key_enc, stranger_key;
    std::string rsa_key, rsa_key_enc, ecdsa_key, rsa_pem_key;
    std::string host_fp, other_fp;
    std::string dir;  // its folder: sshd.pid, and sshd.log at debug level
};

inline const SshServer& ssh_server() {
    static const SshServer server = [] {
        std::string dir;
        if (auto d = detail::run_peers("BREVANE_SSH_SERVER", "ssh"); !d.empty()) {
            dir = d;
        } else {
            static struct Own {
                std::string parent, dir;
                Own() {
                    std::string tmpl = (std::filesystem::temp_directory_path() / "brevane-ssh-XXXXXX").string();
                    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
                    parent = tmpl;
                    chmod(parent.c_str(), 0755);
                    dir = parent + "/s";
                    std::string cmd = "bash '" + detail::source_dir() +
                                      "/src/infrastructure/db_client/test_support/ssh_server.sh' start '" + dir +
                                      "' >'" + parent + "/start.log' 2>&1";
                    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not start sshd: see " + parent);
                }
                ~Own() {
                    std::string cmd = "bash '" + detail::source_dir() +
                                      "/src/infrastructure/db_client/test_support/ssh_server.sh' stop '" + dir + "'";
                    (void)std::system(cmd.c_str());
                    std::error_code ec;
                    std::filesystem::remove_all(parent, ec);
                }
            } own;
            dir = own.dir;
        }
        std::ifstream in(dir + "/env");
        if (!in) throw std::runtime_error("no SSH test server in " + dir);
        std::map<std::string, std::string> kv;
        std::string line;
        while (std::getline(in, line))
            if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
        SshServer s;
        s.port = static_cast<std::uint16_t>(std::stoi(kv.at("port")));
        s.key_user = kv.at("key_user");
        s.password_user = kv.at("password_user");
        s.user_key = kv.at("user_key");
        s.user_key_enc = kv.at("user_key_enc");
        s.stranger_key = kv.at("stranger_key");
        s.rsa_key = kv.at("rsa_key");
        s.rsa_key_enc = kv.at("rsa_key_enc");
        s.ecdsa_key = kv.at("ecdsa_key");
        s.rsa_pem_key = kv.at("rsa_pem_key");
        s.host_fp = kv.at("host_fp");
        s.other_fp = kv.at("other_fp");
        s.dir = dir;
        return s;
    }();
    return server;
}

}  // namespace brevane_lib::infrastructure::db_client::test_support
