// Helpers the fuzz checks share: a failure message, and a heap buffer with a
// guard zone after it (poisoned under AddressSanitizer, checked otherwise).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define BT_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BT_FUZZ_ASAN 1
#endif
#endif
#ifdef BT_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz_util {

// Formats the message into one static buffer and returns it.
inline const char* fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline const char* fail(const char* fmt, ...)
{
    static char message[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    return message;
}

// A heap buffer of exactly n usable bytes followed by a guard zone.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardFill = 0xA5;

struct GuardedBuffer {
    uint8_t* p = nullptr;
    size_t n = 0;

    explicit GuardedBuffer(size_t size) : n(size)
    {
        p = static_cast<uint8_t*>(std::malloc(n + kGuardBytes));
        if (p == nullptr)
            std::abort();
        std::memset(p, 0, n);
        std::memset(p + n, kGuardFill, kGuardBytes);
#ifdef BT_FUZZ_ASAN
        ASAN_POISON_MEMORY_REGION(p + n, kGuardBytes);
#endif
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer()
    {
#ifdef BT_FUZZ_ASAN
        ASAN_UNPOISON_MEMORY_REGION(p + n, kGuardBytes);
#endif
        std::free(p);
    }
    bool guard_intact() const
    {
#ifdef BT_FUZZ_ASAN
        ASAN_UNPOISON_MEMORY_REGION(p + n, kGuardBytes);
#endif
        bool ok = true;
        for (size_t i = 0; i < kGuardBytes; ++i)
            ok &= p[n + i] == kGuardFill;
#ifdef BT_FUZZ_ASAN
        ASAN_POISON_MEMORY_REGION(p + n, kGuardBytes);
#endif
        return ok;
    }
};

}  // namespace fuzz_util
