# One static library per src/ folder (a layer), linked in one direction only:
#
#   base <- platform <- state <- monitor <- {probes, inventory, link} <- agent
#
# Two things hold the direction:
# - korvid_layer() refuses, at configure time, a link to a layer that is not
#   below the one being defined;
# - each layer's headers are reachable only through an include root of its
#   own (build/layers/<name>/<name> is a link to src/<name>), which a library
#   sees only when it links that layer. There is no include root over src/, so
#   a wrong-way include ("monitor/..." from base, "agent/..." from monitor) finds
#   no file and fails the build.
# Every library globs its folder and the folders below it, so a new .cpp is
# picked up without a CMake edit. Where a layer has backends (platform), a file
# ending in _host.cpp is compiled only on the host build and one ending in
# _win32.cpp only on Windows.

set(KORVID_LAYER_ORDER base platform state monitor probes inventory link agent)
# What each layer may link: everything below it, never beside or above.
set(KORVID_BELOW_base "")
set(KORVID_BELOW_platform base)
set(KORVID_BELOW_state platform base)
set(KORVID_BELOW_monitor state platform base)
set(KORVID_BELOW_probes monitor state platform base)
set(KORVID_BELOW_inventory monitor state platform base)
set(KORVID_BELOW_link monitor state platform base)
set(KORVID_BELOW_agent probes inventory link monitor state platform base)

# korvid_layer(<name> [BACKENDS] [DEPENDS <lower layers it uses>]
#              [LIBS <outside libraries>] [EXCLUDE <regex>])
function(korvid_layer name)
  cmake_parse_arguments(L "BACKENDS" "EXCLUDE" "DEPENDS;LIBS" ${ARGN})
  if(NOT name IN_LIST KORVID_LAYER_ORDER)
    message(FATAL_ERROR "korvid_layer: ${name} is not a layer (${KORVID_LAYER_ORDER})")
  endif()
  foreach(dep ${L_DEPENDS})
    if(NOT dep IN_LIST KORVID_BELOW_${name})
      message(FATAL_ERROR "layer ${name} may not link ${dep}: "
        "${name} links only layers below it (${KORVID_BELOW_${name}})")
    endif()
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  if(L_BACKENDS)
    if(WIN32)
      list(FILTER sources EXCLUDE REGEX "(/host/|_host\\.cpp$)")
    else()
      list(FILTER sources EXCLUDE REGEX "(/win32/|_win32\\.cpp$)")
    endif()
  endif()
  if(L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  add_library(korvid_${name} STATIC ${sources})

  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(korvid_${name} PUBLIC ${root})

  list(TRANSFORM L_DEPENDS PREPEND korvid_)
  target_link_libraries(korvid_${name} PUBLIC ${L_DEPENDS} ${L_LIBS})
endfunction()
