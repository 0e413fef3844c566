/* The Linux agent's Mbed TLS: a TLS 1.2 and 1.3 client only, its authorities
 * handed over one at a time by a callback, safe from several threads. Read by
 * the library's build (scripts/tls-deps.sh) and by every file that includes
 * its headers, so that both see the same structures. */

/* Authorities come from our lookup, never from a whole parsed bundle. */
#define MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK

/* Exchanges run on several threads at once. */
#define MBEDTLS_THREADING_C
#define MBEDTLS_THREADING_PTHREAD

/* A client of stream sockets: no server side, no datagrams. */
#undef MBEDTLS_SSL_SRV_C
#undef MBEDTLS_SSL_CACHE_C
#undef MBEDTLS_SSL_TICKET_C
#undef MBEDTLS_SSL_COOKIE_C
#undef MBEDTLS_SSL_PROTO_DTLS
#undef MBEDTLS_SSL_DTLS_ANTI_REPLAY
#undef MBEDTLS_SSL_DTLS_HELLOVERIFY
#undef MBEDTLS_SSL_DTLS_CLIENT_PORT_REUSE
#undef MBEDTLS_SSL_DTLS_CONNECTION_ID
#undef MBEDTLS_SSL_DTLS_SRTP

/* Every connection starts afresh: no resumption, no renegotiation, and no
 * session kept on disk or moved between contexts. */
#undef MBEDTLS_SSL_SESSION_TICKETS
#undef MBEDTLS_SSL_RENEGOTIATION
#undef MBEDTLS_SSL_CONTEXT_SERIALIZATION
#undef MBEDTLS_SSL_EARLY_DATA

/* What the client sends is a request of a few kilobytes, split over records
 * as needed; what it reads stays at the protocol's full record size. */
#undef MBEDTLS_SSL_OUT_CONTENT_LEN
#define MBEDTLS_SSL_OUT_CONTENT_LEN 4096
