// The HTTP client's loopback peers, shared with the command tests.
#include "infrastructure/http/test_support/servers.cpp"
