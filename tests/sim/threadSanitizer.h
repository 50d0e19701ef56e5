// threadSanitizer.h - whether the test runs under ThreadSanitizer, whose
// runtime has signal handling of its own.
#ifndef KEL_TEST_THREADSANITIZER_H
#define KEL_TEST_THREADSANITIZER_H

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

#endif
