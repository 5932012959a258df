// Which hosts a run may load without an ownership record.
#include "app/verify.hpp"

#include <gtest/gtest.h>

using brevane_meter::cmd::exempt_host;

TEST(VerifyHosts, LoopbackAndPrivateHostsAreExempt) {
    for (const char* h : {"localhost", "LOCALHOST", "api.localhost", "127.0.0.1", "127.255.1.2", "10.0.0.1", "0.0.0.0",
                          "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.10.1", "[::1]", "::", "[fd00::1]",
                          "fc12:3::1", "[FE80::1]", "feb0::1"})
        EXPECT_TRUE(exempt_host(h)) << h;
    for (const char* h : {"example.com", "localhost.example.com", "8.8.8.8", "172.15.0.1", "172.32.0.1", "192.169.0.1",
                          "169.253.0.1", "1234.0.0.1", "127.0.0", "127.0.0.1.", "127.0.0.1.5", "[2001:db8::1]",
                          "fec0::1", "fe8::1", "fe80::1\n", "fd00:\r1", ""})
        EXPECT_FALSE(exempt_host(h)) << h;
}
