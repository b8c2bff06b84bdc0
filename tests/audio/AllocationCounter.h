#pragma once
// Counts C++ allocations made on the current thread while a scope is open:
// the mixing code must make none.

namespace qbk::test {

class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    int count() const;
};

} // namespace qbk::test
