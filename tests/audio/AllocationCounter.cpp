// Sees every allocation made on a counting thread. Under a sanitizer, which
// owns operator new itself, through the sanitizer's allocator hooks (these
// also see malloc); otherwise by replacing every global operator new and
// delete, all variants, so memory always goes back where it came from.
#include "AllocationCounter.h"
#include "AlignedMemory.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Set only where the compiler reports one of these sanitizers through __has_feature; it selects
// the hooks and leaves out the operator replacements at the end.
#define QBK_SANITIZER_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

// Both are per thread, so what other threads allocate meanwhile is not counted.
thread_local bool counting = false;
thread_local int counted = 0;

#ifdef QBK_SANITIZER_HOOKS
void onMalloc(const volatile void*, std::size_t) {
    if (counting) ++counted;
}
void onFree(const volatile void*) {}
// The initialiser registers the hooks during static initialisation, so no test has to do it.
const int installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#else
// The request is counted before it is made, so a failed one counts too. malloc(0) may return null,
// which would pass for a failure, hence at least one byte.
void* allocate(std::size_t n) {
    if (counting) ++counted;
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocateAligned(std::size_t n, std::align_val_t align) {
    if (counting) ++counted;
    auto a = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 give 163
    // / 64 * 64 = 128. Zero bytes stay 0 here and then take one whole alignment.
    std::size_t size = (n + a - 1) / a * a;
    void* p = qbk::test::alignedAllocate(a, size ? size : a);
    if (!p) throw std::bad_alloc();
    return p;
}

#endif
} // namespace

namespace qbk::test {
// The count and the switch belong to the thread, not to the object, so scopes are not to be
// nested: an inner one restarts the count, and its end stops the counting.
CountAllocations::CountAllocations() {
    counted = 0;
    counting = true;
}
CountAllocations::~CountAllocations() {
    counting = false;
}
// Reads the calling thread's number, so ask on the thread that opened the scope.
int CountAllocations::count() const {
    return counted;
}
} // namespace qbk::test

#ifndef QBK_SANITIZER_HOOKS
void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
// The nothrow forms report failure as null; a bad_alloc leaving a noexcept function would end the
// program, so it is caught here.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocateAligned(n, a);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(n, a);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(n, a);
    } catch (...) {
        return nullptr;
    }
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
// Over-aligned types are deleted through these forms, which return the block to the partner of the
// call allocateAligned made.
void operator delete(void* p, std::align_val_t) noexcept {
    qbk::test::alignedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    qbk::test::alignedFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    qbk::test::alignedFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    qbk::test::alignedFree(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    qbk::test::alignedFree(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    qbk::test::alignedFree(p);
}
#endif
