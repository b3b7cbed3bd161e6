#ifndef KYHTTP_TESTS_SUPPORT_KYNOTHROWFAILURE_H
#define KYHTTP_TESTS_SUPPORT_KYNOTHROWFAILURE_H

#include <cstddef>

// Fault injection for the nothrow allocation operators (the library allocates
// with new (std::nothrow) wherever it reports running out of memory). The
// replacement operators come with these classes: a test program that uses one
// of them gets them, others keep the runtime's. While an object of either class
// lives, the chosen allocations return null; other allocations are served as usual.
namespace kytest {

// Refuses the nth nothrow allocation from now on (1 = the next one).
class RefuseNthNothrowAllocation {
public:
    explicit RefuseNthNothrowAllocation(int nth);
    ~RefuseNthNothrowAllocation();
    // True once the armed allocation was reached and refused.
    bool triggered() const;
};

// Refuses every nothrow allocation of at least bytes.
class RefuseLargeNothrowAllocations {
public:
    explicit RefuseLargeNothrowAllocations(std::size_t bytes);
    ~RefuseLargeNothrowAllocations();
    // How many allocations were refused so far.
    int refusals() const;
};

} // namespace kytest

#endif
