// The readers of synced payloads: JSON text from a peer to each entity
// kind's record. The first byte picks the kind, the rest is the text.
#include <cstdint>
#include <string_view>

#include "infrastructure/sync/payloads.hpp"
#include "support/json/strict.hpp"

namespace ps = brevane_lib::infrastructure::sync;
namespace sj = brevane_lib::support::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto v = sj::parse_strict(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!v) return 0;
    switch (data[0] % 9) {
        case 0: (void)ps::item_payload_from_value(*v); break;
        case 1: (void)ps::environment_var_payload_from_value(*v); break;
        case 2: (void)ps::environment_payload_from_value(*v); break;
        case 3: (void)ps::workspace_meta_payload_from_value(*v); break;
        case 4: (void)ps::snapshot_payload_from_value(*v); break;
        case 5: (void)ps::mock_payload_from_value(*v); break;
        case 6: (void)ps::mock_scenario_payload_from_value(*v); break;
        case 7: (void)ps::vault_payload_from_value(*v); break;
        default: (void)ps::oauth2_profile_payload_from_value(*v); break;
    }
    return 0;
}
