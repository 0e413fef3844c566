# korvid.exe's version line under Wine: the executable starts, reads its
# command line and writes to the console.
add_test(NAME wine_cli_version COMMAND korvid -version)
set_tests_properties(wine_cli_version PROPERTIES LABELS wine TIMEOUT 300
  PASS_REGULAR_EXPRESSION "^korvid 0\\.6\\.0 \\(windows/amd64\\)\r?\n$")
