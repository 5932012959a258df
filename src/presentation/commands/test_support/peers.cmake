# The database command tests talk to the PostgreSQL servers of the test run.
include("${CMAKE_SOURCE_DIR}/src/infrastructure/db_client/test_support/pg_peers.cmake")
# Built on its own: in a batch it would move the other files' batch bounds.
set_source_files_properties("${d}/databases_test.cpp" "${d}/db_editing_test.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
