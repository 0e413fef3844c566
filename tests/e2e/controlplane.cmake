# End-to-end tests: the real korvid-cp (and, where a test needs it, the real
# agent) started as child processes on 127.0.0.1. Linux only.
file(GLOB E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(korvid_e2e_tests ${E2E_SOURCES})
target_link_libraries(korvid_e2e_tests PRIVATE korvid_link korvid_inventory PkgConfig::HTTPLIB GTest::gtest_main)
target_include_directories(korvid_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(korvid_e2e_tests PRIVATE KORVID_CP_PATH="$<TARGET_FILE:korvid-cp>")
add_dependencies(korvid_e2e_tests korvid-cp)
# Every case may use the test PostgreSQL cluster (postgres_cluster.cmake).
target_compile_definitions(korvid_e2e_tests PRIVATE KORVID_TEST_PG_DIR="${CMAKE_BINARY_DIR}/postgres")
gtest_discover_tests(korvid_e2e_tests PROPERTIES LABELS e2e FIXTURES_REQUIRED postgres DISCOVERY_TIMEOUT 120)
# The agent itself, run as an operator would against korvid-cp.
target_compile_definitions(korvid_e2e_tests PRIVATE KORVID_AGENT_PATH="$<TARGET_FILE:korvid>"
  KORVID_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
add_dependencies(korvid_e2e_tests korvid)
# The browser test keeps its screenshots here (the README shows one of them).
target_compile_definitions(korvid_e2e_tests PRIVATE KORVID_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
# The crowd test speaks the first words of TLS itself.
target_link_libraries(korvid_e2e_tests PRIVATE OpenSSL::SSL OpenSSL::Crypto)
