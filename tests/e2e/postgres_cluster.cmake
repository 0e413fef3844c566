# A throw-away PostgreSQL cluster for the tests of korvid-cp's PostgreSQL
# engine: started before the first test that needs it (unit or end-to-end,
# whatever -L or -R picked) and removed after the last. Its connection string
# is in postgres/conninfo, the role's password in postgres/pgpass.
set(KORVID_TEST_PG_DIR ${CMAKE_BINARY_DIR}/postgres)
add_test(NAME pg_cluster_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/pg-cluster.sh start ${KORVID_TEST_PG_DIR})
set_tests_properties(pg_cluster_start PROPERTIES FIXTURES_SETUP postgres TIMEOUT 90)
add_test(NAME pg_cluster_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/pg-cluster.sh stop ${KORVID_TEST_PG_DIR})
set_tests_properties(pg_cluster_stop PROPERTIES FIXTURES_CLEANUP postgres TIMEOUT 60)
# Who may come in: the role korvid with its password, nobody else.
add_test(NAME e2e_pg_cluster_access COMMAND ${CMAKE_CURRENT_LIST_DIR}/scripts/pg_cluster_access.sh ${KORVID_TEST_PG_DIR})
set_tests_properties(e2e_pg_cluster_access PROPERTIES LABELS e2e FIXTURES_REQUIRED postgres TIMEOUT 60)
