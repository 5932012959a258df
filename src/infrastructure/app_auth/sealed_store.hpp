#pragma once
// The program's own credential store, for machines where no desktop keyring
// answers (a server or a container running the browser shell). One file per
// entry in a private folder (0700, files 0600), each value sealed with
// XSalsa20-Poly1305 under a random key kept in the folder's key file. A file
// per entry keeps a write to one entry from rewriting the others, so a write
// cut short or a damaged file costs at most that entry.

#include <filesystem>
#include <memory>

#include "infrastructure/app_auth/credential_store.hpp"

namespace brevane_lib::infrastructure::app_auth {

// Entries are "<hash of the entry name>.sealed" beside the key file "key".
inline constexpr const char* kSealedKeyFile = "key";
inline constexpr const char* kSealedSuffix = ".sealed";

// The store in `folder`, made (0700) at the first write. The key file is made
// at the first write too, unless entries are there already: those were sealed
// under the missing key, so every read and write fails with a clear error
// instead of hiding them under a new key. Null when libsodium cannot start.
std::unique_ptr<CredentialStore> make_sealed_file_store(std::filesystem::path folder);

}  // namespace brevane_lib::infrastructure::app_auth
