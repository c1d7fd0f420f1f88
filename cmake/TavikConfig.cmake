# The installed package: the launcher and tavik-check as imported executables
# (Tavik::launcher, Tavik::tavik-check) and tavik_add_bundle() to assemble bundles with them.
include("${CMAKE_CURRENT_LIST_DIR}/TavikTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/TavikBundle.cmake")
