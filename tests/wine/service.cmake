# korvid.exe as a real service of Wine's service manager, in a fresh prefix:
# install, enrolment and signed reports from the service, install again,
# update from another path and from the installed file, reset, remove, and
# install without a key, a stop during the first exchange with a silent
# control plane; the service's settings, its event source and the
# events it writes (Wine prints them on a debug channel). korvid-cp from the
# host build is the peer.
set(KORVID_CP_HOST "${CMAKE_BINARY_DIR}/../host/tools/controlplane/korvid-cp"
  CACHE FILEPATH "korvid-cp from the host build, the peer of the Wine end-to-end tests")
add_executable(trust_root ${CMAKE_CURRENT_LIST_DIR}/helpers/trust_root.cpp)
target_link_options(trust_root PRIVATE -municode)
target_compile_definitions(trust_root PRIVATE UNICODE _UNICODE)
target_link_libraries(trust_root PRIVATE crypt32)
add_test(NAME wine_service
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/service.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:korvid> $<TARGET_FILE:trust_root> ${KORVID_CP_HOST})
set_tests_properties(wine_service PROPERTIES LABELS wine TIMEOUT 900 SKIP_RETURN_CODE 77)
