// The scripted loopback server of the update download's tests, shared with the command tests.
#include "infrastructure/updates/test_support/scripted_server.cpp"
