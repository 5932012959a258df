#include <set>
#include <string>

#include <gtest/gtest.h>

#include "lib/command.hpp"
#include "permissions.hpp"

// The grant list and the command catalogue change together: a command missing
// from either cannot be called, or is callable without a body.
TEST(GrantsAndCatalogue, HoldTheSameOwnCommandNames) {
    std::set<std::string> granted(brevane_config::app_command_names().begin(),
                                  brevane_config::app_command_names().end());
    std::set<std::string> catalogued;
    for (const auto& spec : brevane_lib::lib::catalogue()) catalogued.insert(std::string(spec.name));
    EXPECT_EQ(catalogued.size(), brevane_lib::lib::catalogue().size()) << "a name is catalogued twice";
    EXPECT_EQ(granted.size(), brevane_config::app_command_names().size()) << "a name is granted twice";
    for (const auto& n : catalogued) EXPECT_TRUE(granted.contains(n)) << "not granted: " << n;
    for (const auto& n : granted) EXPECT_TRUE(catalogued.contains(n)) << "not catalogued: " << n;
}
