#include "failingnew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace folioshear::fuzz {

namespace {

// The allocation that fails next: -1 never. Counted down by every operator new below; the
// one that finds it at 0 fails, once.
std::atomic<int64_t> gAllocationsLeft{-1};
std::atomic<bool> gFailed{false};

bool FailsNow() {
    if (gAllocationsLeft.load(std::memory_order_relaxed) < 0 ||
        gAllocationsLeft.fetch_sub(1, std::memory_order_relaxed) != 0)
        return false;
    gFailed.store(true, std::memory_order_relaxed);
    return true;
}

void* Allocate(std::size_t n) {
    if (FailsNow()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t n, std::align_val_t align) {
    if (FailsNow()) throw std::bad_alloc();
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t n) noexcept {
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}

void* AllocateAlignedOrNull(std::size_t n, std::align_val_t align) noexcept {
    try {
        return AllocateAligned(n, align);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void FailAllocationAfter(int64_t allocations) {
    gFailed.store(false, std::memory_order_relaxed);
    gAllocationsLeft.store(allocations, std::memory_order_relaxed);
}

bool StopFailingAllocations() {
    gAllocationsLeft.store(-1, std::memory_order_relaxed);
    return gFailed.exchange(false, std::memory_order_relaxed);
}

}  // namespace folioshear::fuzz

// Every form of new and delete, so that each block is freed the way it was allocated.
namespace fuzz = folioshear::fuzz;

void* operator new(std::size_t n) {
    return fuzz::Allocate(n);
}
void* operator new[](std::size_t n) {
    return fuzz::Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return fuzz::AllocateOrNull(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return fuzz::AllocateOrNull(n);
}
void* operator new(std::size_t n, std::align_val_t align) {
    return fuzz::AllocateAligned(n, align);
}
void* operator new[](std::size_t n, std::align_val_t align) {
    return fuzz::AllocateAligned(n, align);
}
void* operator new(std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
    return fuzz::AllocateAlignedOrNull(n, align);
}
void* operator new[](std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
    return fuzz::AllocateAlignedOrNull(n, align);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

// Under AddressSanitizer, the fuzz targets' own oracles read whole files again and again, and
// the allocator keeps every size class at the most that class ever held in quarantine: with
// the default quarantine of 256 MB a long run climbs past the suite's memory limit although
// nothing is live. A smaller quarantine, handed back to the system now and then, keeps the
// process near what it holds; ASAN_OPTIONS still overrides either.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=64:allocator_release_to_os_interval_ms=1000";
}
