/*
 * Replaces the global new and delete so that tests can measure heap use. Each allocation made
 * through these operators comes from malloc and adds its usable size to a shared live total, and
 * each release subtracts the same amount. A peak holds the highest live total reached, and
 * resetPeak lowers it to the current total so that a later peakBytes covers only what came after.
 * residentBytes reads the process's resident memory from /proc instead.
 */
#include "tests/image/allocation_counter.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* allocate(std::size_t size) {
    // A zero-byte request still gets its own block, because new must return a distinct non-null
    // pointer.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // What malloc really gave, so that the free below takes off the same amount.
    const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    // Raises the peak only while now exceeds it; a failed exchange reloads seen, so concurrent
    // allocations cannot lower the peak.
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// The nothrow forms turn a bad_alloc from allocate into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
// The size argument is ignored; the usable size is subtracted, matching what was added.
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

namespace quorv::test {

std::size_t liveBytes() {
    return live.load();
}
std::size_t peakBytes() {
    return peak.load();
}
void resetPeak() {
    peak.store(live.load());
}

// The second field of statm is resident pages, which are scaled by the page size; the result is 0
// if the file cannot be opened or parsed.
long residentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace quorv::test
