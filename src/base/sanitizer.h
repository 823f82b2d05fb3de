#pragma once
// Which sanitizer this build runs under, for gcc and clang alike: PK_ASAN (AddressSanitizer) and
// PK_TSAN (ThreadSanitizer) are 1 or 0.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PK_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define PK_TSAN 1
#endif
#endif
#if !defined(PK_ASAN) && defined(__SANITIZE_ADDRESS__)
#define PK_ASAN 1
#endif
#if !defined(PK_TSAN) && defined(__SANITIZE_THREAD__)
#define PK_TSAN 1
#endif
#ifndef PK_ASAN
#define PK_ASAN 0
#endif
#ifndef PK_TSAN
#define PK_TSAN 0
#endif
