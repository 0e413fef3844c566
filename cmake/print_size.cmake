# Prints the size of FILE (and of UNSTRIPPED, for comparison) in kibibytes.
# With LIMIT_BYTES, fails when FILE is larger (the release size test).
file(SIZE ${FILE} stripped)
file(SIZE ${UNSTRIPPED} full)
math(EXPR stripped_kb "${stripped} / 1024")
math(EXPR full_kb "${full} / 1024")
message(STATUS "release ${FILE}: ${stripped_kb} KiB stripped (${full_kb} KiB before stripping)")
if(DEFINED LIMIT_BYTES AND stripped GREATER LIMIT_BYTES)
  message(FATAL_ERROR "${FILE} is ${stripped} bytes, over its limit of ${LIMIT_BYTES}")
endif()
