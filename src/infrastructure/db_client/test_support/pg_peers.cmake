# The PostgreSQL servers and the SSH jump host of the database tests, started
# once per test run by a set-up test and stopped by a clean-up test.
set(brevane_pg_dir "${CMAKE_BINARY_DIR}/test-peers/pg")
set(brevane_ssh_dir "${CMAKE_BINARY_DIR}/test-peers/ssh")
set(brevane_peer_scripts "${CMAKE_SOURCE_DIR}/src/infrastructure/db_client/test_support")
if(NOT TEST db_peers_start)
  add_test(NAME db_peers_start COMMAND bash -c
    "for p in 'pg_cluster.sh ${brevane_pg_dir}' 'ssh_server.sh ${brevane_ssh_dir}'; do set -- $p; bash '${brevane_peer_scripts}/'$1 stop $2 && bash '${brevane_peer_scripts}/'$1 start $2 || exit 1; done")
  set_tests_properties(db_peers_start PROPERTIES FIXTURES_SETUP db_peers TIMEOUT 120)
  add_test(NAME db_peers_stop COMMAND bash -c
    "bash '${brevane_peer_scripts}/pg_cluster.sh' stop '${brevane_pg_dir}'; bash '${brevane_peer_scripts}/ssh_server.sh' stop '${brevane_ssh_dir}'")
  set_tests_properties(db_peers_stop PROPERTIES FIXTURES_CLEANUP db_peers)
endif()
list(APPEND folder_test_properties FIXTURES_REQUIRED db_peers)
