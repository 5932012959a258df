#pragma once
// Which credential store the account commands use: chosen once at start, the
// desktop keyring when it answers, else the program's sealed files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "infrastructure/app_auth/credential_store.hpp"

namespace brevane_lib::infrastructure::app_auth {

// Where the store the account commands use keeps its secrets.
struct CredentialStoreChoice {
    bool own_store = false;        // the program's sealed files, not the desktop keyring
    std::filesystem::path folder;  // the sealed files' folder
    std::string reason;            // why the desktop keyring was not used
};

// Run once at start: the Secret Service when it answers, else the sealed
// store in <data_dir>/secrets. Logs the choice. A store a test put in place
// stays.
void choose_account_credential_store(const std::filesystem::path& data_dir);
std::optional<CredentialStoreChoice> account_credential_store_choice();

// The store the account commands use: the Secret Service unless the start
// chose the sealed store or a test put another in place.
CredentialStore& account_credential_store();
void set_account_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace brevane_lib::infrastructure::app_auth
