# The PostgreSQL servers of the database tests, started once per test run by
# a set-up test and stopped by a clean-up test. A test binary run on its own
# starts its own (see pg_cluster.hpp).
include("${CMAKE_SOURCE_DIR}/src/infrastructure/db_client/test_support/pg_peers.cmake")
