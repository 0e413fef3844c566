# The backup job probe in korvid.exe under Wine with stand-ins for wevtutil.exe
# and pwsh.exe (tests/helpers/fake_tool.cpp); korvid-cp comes from the host build
# (scripts/test.sh builds the host preset first), without it the test is skipped.
set(KORVID_CP_HOST "${CMAKE_BINARY_DIR}/../host/tools/controlplane/korvid-cp"
  CACHE FILEPATH "korvid-cp from the host build, the peer of the Wine end-to-end tests")
add_executable(fake_tool ${CMAKE_CURRENT_LIST_DIR}/../helpers/fake_tool.cpp)
target_link_libraries(fake_tool PRIVATE shell32)
add_test(NAME wine_veeam_once
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/veeam_once.sh $<TARGET_FILE:korvid> $<TARGET_FILE:fake_tool>
          ${KORVID_CP_HOST} ${CMAKE_CURRENT_LIST_DIR}/../fixtures)
set_tests_properties(wine_veeam_once PROPERTIES LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77)
