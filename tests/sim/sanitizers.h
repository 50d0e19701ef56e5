// sanitizers.h - whether the test runs under ThreadSanitizer or
// AddressSanitizer, whose runtimes have signal handling and per-thread state
// of their own.
#ifndef KEL_TEST_SANITIZERS_H
#define KEL_TEST_SANITIZERS_H

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

#endif
