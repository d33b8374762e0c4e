// Whether a sanitizer's allocator is in charge: it stops the program on an allocation it cannot
// satisfy instead of throwing std::bad_alloc, so tests of that path skip themselves.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUOR_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUOR_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef QUOR_SANITIZER_ALLOCATOR
#define QUOR_SANITIZER_ALLOCATOR 0
#endif
