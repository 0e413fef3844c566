# The Linux agent's TLS: the static Mbed TLS that scripts/tls-deps.sh builds
# into ${KORVID_DEPS}/linux/mbedtls-<version>-<key>, where key is the start of
# the SHA-256 of mbedtls_user_config.h. The library and every file including
# its headers must see the same configuration, so only a build of this very
# file is taken.
set(KORVID_MBEDTLS_CONFIG ${CMAKE_CURRENT_LIST_DIR}/mbedtls_user_config.h)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVID_MBEDTLS_CONFIG})
file(SHA256 ${KORVID_MBEDTLS_CONFIG} mbedtls_config_sha)
string(SUBSTRING ${mbedtls_config_sha} 0 12 mbedtls_config_key)

set(KORVID_MBEDTLS "" CACHE PATH "Mbed TLS build (empty: the newest in KORVID_DEPS for cmake/mbedtls_user_config.h)")
set(mbedtls_prefix ${KORVID_MBEDTLS})
if(NOT mbedtls_prefix)
  file(GLOB mbedtls_builds LIST_DIRECTORIES true ${KORVID_DEPS}/linux/mbedtls-*-${mbedtls_config_key})
  list(SORT mbedtls_builds COMPARE NATURAL)
  list(LENGTH mbedtls_builds mbedtls_count)
  if(mbedtls_count GREATER 0)
    list(GET mbedtls_builds -1 mbedtls_prefix)
  endif()
endif()
if(NOT mbedtls_prefix OR NOT EXISTS ${mbedtls_prefix}/include/korvid_mbedtls_config.h)
  message(FATAL_ERROR "Mbed TLS for this configuration missing in ${KORVID_DEPS}/linux: run scripts/deps.sh")
endif()
file(SHA256 ${mbedtls_prefix}/include/korvid_mbedtls_config.h mbedtls_built_sha)
if(NOT mbedtls_built_sha STREQUAL mbedtls_config_sha)
  message(FATAL_ERROR "${mbedtls_prefix} was built with another mbedtls_user_config.h: run scripts/deps.sh")
endif()

foreach(lib mbedcrypto mbedx509 mbedtls)
  add_library(korvid_lib${lib} STATIC IMPORTED)
  set_target_properties(korvid_lib${lib} PROPERTIES IMPORTED_LOCATION ${mbedtls_prefix}/lib/lib${lib}.a)
endforeach()
add_library(korvid_mbedtls INTERFACE)
target_include_directories(korvid_mbedtls SYSTEM INTERFACE ${mbedtls_prefix}/include)
target_compile_definitions(korvid_mbedtls INTERFACE MBEDTLS_USER_CONFIG_FILE="korvid_mbedtls_config.h")
target_link_libraries(korvid_mbedtls INTERFACE korvid_libmbedtls korvid_libmbedx509 korvid_libmbedcrypto
  Threads::Threads)

# The Linux HTTP client's libcurl, built by scripts/curl-deps.sh on the Mbed TLS
# above (scripts/deps.sh runs both).
get_filename_component(mbedtls_build ${mbedtls_prefix} NAME)
file(GLOB curl_builds LIST_DIRECTORIES true ${KORVID_DEPS}/linux/curl-*-${mbedtls_build})
list(SORT curl_builds COMPARE NATURAL)
list(LENGTH curl_builds curl_count)
if(curl_count EQUAL 0)
  message(FATAL_ERROR "libcurl on ${mbedtls_build} missing in ${KORVID_DEPS}/linux: run scripts/deps.sh")
endif()
list(GET curl_builds -1 curl_prefix)
add_library(korvid_libcurl STATIC IMPORTED)
set_target_properties(korvid_libcurl PROPERTIES IMPORTED_LOCATION ${curl_prefix}/lib/libcurl.a)
# libcurl's calls into Mbed TLS resolve against the libraries after it.
set_target_properties(korvid_libcurl PROPERTIES
  INTERFACE_LINK_LIBRARIES "korvid_libmbedtls;korvid_libmbedx509;korvid_libmbedcrypto")
set(KORVID_CURL_INCLUDE ${curl_prefix}/include)
target_link_libraries(korvid_mbedtls INTERFACE korvid_libcurl)
