// libcurl, loaded when the layer first calls it (dynlib.h): most runs of most
// programs (an idle agent) make no transfer at all, and the library pulls in
// two TLS stacks, Kerberos, LDAP, SSH and more. No program links it: the
// layer's drivers call libcurl by its own names, and each function they use
// is defined here under that name as a trampoline into the loaded library,
// so call sites read as plain libcurl.
//   ZM_CURL_LIB_FUNCTIONS   the functions the layer calls, one line each:
//                           X(result, name, (parameters), (arguments));
//                           curl_easy_setopt and curl_easy_getinfo, which take
//                           "...", are forwarded by hand by their option's
//                           type class, curl_easy_strerror by hand too
//   ZmCurlLibApi            their table
//   zmCurlLib               the process's libcurl (dynlib.h)
// Without the library every call fails as libcurl fails when it cannot start:
// no handle (null), CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR, and
// curl_easy_strerror gives the reason.
#pragma once

#include <curl/curl.h>

#include "zm/platform/dynlib.h"

// clang-format off
#define ZM_CURL_LIB_FUNCTIONS(X)                                                                             \
    X(CURLcode, curl_global_init, (long flags), (flags))                                                     \
    X(CURL *, curl_easy_init, (void), ())                                                                    \
    X(void, curl_easy_cleanup, (CURL *h), (h))                                                               \
    X(void, curl_easy_reset, (CURL *h), (h))                                                                 \
    X(CURLcode, curl_easy_pause, (CURL *h, int bits), (h, bits))                                             \
    X(CURLcode, curl_easy_perform, (CURL *h), (h))                                                           \
    X(CURLcode, curl_easy_send, (CURL *h, const void *p, size_t n, size_t *sent), (h, p, n, sent))           \
    X(CURLcode, curl_easy_recv, (CURL *h, void *p, size_t n, size_t *got), (h, p, n, got))                   \
    X(char *, curl_easy_escape, (CURL *h, const char *s, int n), (h, s, n))                                  \
    X(void, curl_free, (void *p), (p))                                                                       \
    X(curl_slist *, curl_slist_append, (curl_slist *l, const char *s), (l, s))                               \
    X(void, curl_slist_free_all, (curl_slist *l), (l))                                                       \
    X(CURLM *, curl_multi_init, (void), ())                                                                  \
    X(CURLMcode, curl_multi_cleanup, (CURLM *m), (m))                                                        \
    X(CURLMcode, curl_multi_add_handle, (CURLM *m, CURL *h), (m, h))                                         \
    X(CURLMcode, curl_multi_remove_handle, (CURLM *m, CURL *h), (m, h))                                      \
    X(CURLMcode, curl_multi_perform, (CURLM *m, int *running), (m, running))                                 \
    X(CURLMcode, curl_multi_poll, (CURLM *m, curl_waitfd *w, unsigned n, int ms, int *k), (m, w, n, ms, k))  \
    X(CURLMsg *, curl_multi_info_read, (CURLM *m, int *left), (m, left))                                     \
    X(CURLU *, curl_url, (void), ())                                                                         \
    X(void, curl_url_cleanup, (CURLU *u), (u))                                                               \
    X(CURLUcode, curl_url_get, (CURLU *u, CURLUPart part, char **s, unsigned flags), (u, part, s, flags))    \
    X(CURLUcode, curl_url_set, (CURLU *u, CURLUPart part, const char *s, unsigned flags), (u, part, s, flags))
// clang-format on

struct ZmCurlLibApi {
#define ZM_CURL_LIB_MEMBER(result, name, parameters, arguments) decltype(&::name) name = nullptr;
    ZM_CURL_LIB_FUNCTIONS(ZM_CURL_LIB_MEMBER)
#undef ZM_CURL_LIB_MEMBER
    decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
};

// libcurl of the process: get() is the table, loaded on the first call (the
// core's zmCurlGlobalInit, before any handle), null when the library cannot
// be loaded; error() says why then, and stderr has said it once.
ZmDynLib<ZmCurlLibApi> &zmCurlLib();
