// sanitizers.h - whether the test runs under ThreadSanitizer or
// AddressSanitizer, whose runtimes have signal handling and per-thread state
// of their own.
#ifndef KEL_TEST_SANITIZERS_H
#define KEL_TEST_SANITIZERS_H

#if defined(__has_feature)
#define KEL_HAS_FEATURE(x) __has_feature(x)
#else
#define KEL_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_THREAD__) || KEL_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || KEL_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

#endif
