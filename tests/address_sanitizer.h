// VELK_UNDER_ASAN is defined in programs built under AddressSanitizer, which
// reserves far more address space than any limit a test sets (prlimit
// --as), so such tests leave the limit out or skip.
#ifndef VELK_TESTS_ADDRESS_SANITIZER_H
#define VELK_TESTS_ADDRESS_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define VELK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_UNDER_ASAN 1
#endif
#endif

#endif
