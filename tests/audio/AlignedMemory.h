#pragma once
// Aligned heap blocks for the allocation counter's operator new: the C
// library's own call on each platform (AlignedMemoryPosix.cpp,
// AlignedMemoryWin.cpp), as Windows frees them with a call of their own.

#include <cstddef>

namespace qbk::test {

void* alignedAllocate(std::size_t alignment, std::size_t size);
void alignedFree(void* block);

} // namespace qbk::test
