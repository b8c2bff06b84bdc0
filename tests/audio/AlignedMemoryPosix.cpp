/*
 * Aligned blocks come from the C library and go back through plain free.
 */
#include "AlignedMemory.h"

#include <cstdlib>

namespace qbk::test {

void* alignedAllocate(std::size_t alignment, std::size_t size) {
    return std::aligned_alloc(alignment, size);
}

void alignedFree(void* block) {
    std::free(block);
}

} // namespace qbk::test
