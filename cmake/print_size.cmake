# Prints the size of FILE (and of UNSTRIPPED, for comparison) in megabytes.
file(SIZE ${FILE} stripped)
file(SIZE ${UNSTRIPPED} full)
math(EXPR stripped_kb "${stripped} / 1024")
math(EXPR full_kb "${full} / 1024")
message(STATUS "release ${FILE}: ${stripped_kb} KiB stripped (${full_kb} KiB before stripping)")
