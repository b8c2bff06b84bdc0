/*
 * Uses the Microsoft runtime's aligned pair, which takes the size before the alignment.
 */
#include "AlignedMemory.h"

#include <malloc.h>

namespace qbk::test {

void* alignedAllocate(std::size_t alignment, std::size_t size) {
    return _aligned_malloc(size, alignment);
}

void alignedFree(void* block) {
    _aligned_free(block);
}

} // namespace qbk::test
