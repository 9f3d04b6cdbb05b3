// libzip, loaded when a program first reads or writes a ZIP archive
// (dynlib.h): an agent or an updater unpacks one only for an update, and
// libzip pulls in the whole of libcrypto. No program links it: callers call
// libzip by its own names, and each function they use is defined here under
// that name as a trampoline into the loaded library.
//   ZM_ZIP_LIB_FUNCTIONS  the functions the programs call, one entry each:
//                         X(result, name, (parameters), (arguments)); without
//                         the library they fail as libzip does (null, -1)
//   ZM_ZIP_LIB_TEXTS      the error texts, which without the library say why
//   ZmZipLibApi           their table
//   zmZipLib              the process's libzip (dynlib.h)
#pragma once

#include <zip.h>

#include "zm/platform/dynlib.h"

// clang-format off
#define ZM_ZIP_LIB_FUNCTIONS(X)                                                                              \
    X(int, zip_close, (zip_t *z), (z))                                                                       \
    X(void, zip_discard, (zip_t *z), (z))                                                                    \
    X(zip_t *, zip_open, (const char *path, int flags, int *code), (path, flags, code))                      \
    X(zip_error_t *, zip_get_error, (zip_t *z), (z))                                                         \
    X(int, zip_error_code_zip, (const zip_error_t *e), (e))                                                  \
    X(void, zip_error_init_with_code, (zip_error_t *e, int code), (e, code))                                 \
    X(void, zip_error_fini, (zip_error_t *e), (e))                                                           \
    X(zip_int64_t, zip_get_num_entries, (zip_t *z, zip_flags_t f), (z, f))                                   \
    X(const char *, zip_get_name, (zip_t *z, zip_uint64_t i, zip_flags_t f), (z, i, f))                      \
    X(int, zip_stat_index, (zip_t *z, zip_uint64_t i, zip_flags_t f, zip_stat_t *st), (z, i, f, st))         \
    X(int, zip_file_get_external_attributes,                                                                 \
      (zip_t *z, zip_uint64_t i, zip_flags_t f, zip_uint8_t *os, zip_uint32_t *a), (z, i, f, os, a))         \
    X(int, zip_file_set_external_attributes,                                                                 \
      (zip_t *z, zip_uint64_t i, zip_flags_t f, zip_uint8_t os, zip_uint32_t a), (z, i, f, os, a))           \
    X(int, zip_set_file_compression, (zip_t *z, zip_uint64_t i, zip_int32_t method, zip_uint32_t level),     \
      (z, i, method, level))                                                                                 \
    X(zip_file_t *, zip_fopen_index, (zip_t *z, zip_uint64_t i, zip_flags_t f), (z, i, f))                   \
    X(zip_int64_t, zip_fread, (zip_file_t *zf, void *buf, zip_uint64_t n), (zf, buf, n))                     \
    X(int, zip_fclose, (zip_file_t *zf), (zf))                                                               \
    X(zip_int64_t, zip_dir_add, (zip_t *z, const char *name, zip_flags_t f), (z, name, f))                   \
    X(zip_int64_t, zip_file_add, (zip_t *z, const char *name, zip_source_t *s, zip_flags_t f),               \
      (z, name, s, f))                                                                                       \
    X(zip_source_t *, zip_source_buffer, (zip_t *z, const void *p, zip_uint64_t n, int freep),               \
      (z, p, n, freep))                                                                                      \
    X(zip_source_t *, zip_source_file, (zip_t *z, const char *path, zip_uint64_t at, zip_int64_t n),         \
      (z, path, at, n))                                                                                      \
    X(void, zip_source_free, (zip_source_t *s), (s))

#define ZM_ZIP_LIB_TEXTS(X)                                                                                  \
    X(const char *, zip_strerror, (zip_t *z), (z))                                                           \
    X(const char *, zip_file_strerror, (zip_file_t *zf), (zf))                                               \
    X(const char *, zip_error_strerror, (zip_error_t *e), (e))
// clang-format on

struct ZmZipLibApi {
#define ZM_ZIP_LIB_MEMBER(result, name, ...) decltype(&::name) name = nullptr;
    ZM_ZIP_LIB_FUNCTIONS(ZM_ZIP_LIB_MEMBER)
    ZM_ZIP_LIB_TEXTS(ZM_ZIP_LIB_MEMBER)
#undef ZM_ZIP_LIB_MEMBER
};

// libzip of the process: get() is the table, loaded on the first call, null
// when the library cannot be loaded; error() says why then, and stderr has
// said it once.
ZmDynLib<ZmZipLibApi> &zmZipLib();
