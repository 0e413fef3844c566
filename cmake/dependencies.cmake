# korvid::deps_base gathers what the base layer needs (JSON parsing, SHA-256,
# threads); korvid::deps adds the rest that the platform layer links, per platform.
add_library(korvid_deps_base INTERFACE)
add_library(korvid::deps_base ALIAS korvid_deps_base)
add_library(korvid_deps INTERFACE)
add_library(korvid::deps ALIAS korvid_deps)
target_link_libraries(korvid_deps INTERFACE korvid_deps_base)

if(WIN32)
  set(SODIUM_PREFIX ${KORVID_DEPS}/mingw64/libsodium-1.0.18)
  set(PUGIXML_SRC ${KORVID_DEPS}/src/pugixml-1.13/src)
  if(NOT EXISTS ${SODIUM_PREFIX}/lib/libsodium.a OR NOT EXISTS ${PUGIXML_SRC}/pugixml.cpp)
    message(FATAL_ERROR "Windows libraries missing in ${KORVID_DEPS}: run scripts/deps.sh")
  endif()
  add_library(korvid_sodium STATIC IMPORTED)
  set_target_properties(korvid_sodium PROPERTIES
    IMPORTED_LOCATION ${SODIUM_PREFIX}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${SODIUM_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  add_library(korvid_pugixml STATIC ${PUGIXML_SRC}/pugixml.cpp)
  target_include_directories(korvid_pugixml SYSTEM PUBLIC ${PUGIXML_SRC})
  # Header-only nlohmann/json from the host's package, without the rest of /usr/include.
  set(THIRDPARTY_INCLUDE ${CMAKE_BINARY_DIR}/thirdparty-include)
  file(MAKE_DIRECTORY ${THIRDPARTY_INCLUDE})
  if(NOT EXISTS ${THIRDPARTY_INCLUDE}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${THIRDPARTY_INCLUDE}/nlohmann SYMBOLIC)
  endif()
  target_include_directories(korvid_deps_base SYSTEM INTERFACE ${THIRDPARTY_INCLUDE})
  target_compile_definitions(korvid_deps_base INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN
    NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_libraries(korvid_deps_base INTERFACE korvid_sodium)
  target_link_libraries(korvid_deps INTERFACE korvid_pugixml
    winhttp crypt32 secur32 ws2_32 iphlpapi wbemuuid ole32 oleaut32 advapi32 bcrypt shell32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  find_package(nlohmann_json REQUIRED)
  find_package(pugixml REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(korvid_deps_base INTERFACE PkgConfig::SODIUM
    nlohmann_json::nlohmann_json Threads::Threads)
  include(${CMAKE_CURRENT_LIST_DIR}/mbedtls.cmake)
  target_link_libraries(korvid_deps INTERFACE korvid_mbedtls pugixml::pugixml)
endif()
