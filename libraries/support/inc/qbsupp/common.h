/*
 * common.h: conventions shared by every public header of the library.
 *
 * Every function of the interface is a plain C function marked QBSUPP_API,
 * the one export macro: the library is built with hidden visibility and
 * exports exactly what its headers declare with it.  Every header compiles
 * as C11 and as C++20 and wraps its declarations in QBSUPP_BEGIN_DECLS /
 * QBSUPP_END_DECLS.
 */
#ifndef QBSUPP_COMMON_H
#define QBSUPP_COMMON_H

#include <stddef.h>
#include <stdint.h>

#define QBSUPP_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define QBSUPP_BEGIN_DECLS extern "C" {
#define QBSUPP_END_DECLS }
#else
#define QBSUPP_BEGIN_DECLS
#define QBSUPP_END_DECLS
#endif

#define QBSUPP_VERSION_MAJOR 1
#define QBSUPP_VERSION_MINOR 0

#endif /* QBSUPP_COMMON_H */
