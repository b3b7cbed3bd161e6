#ifndef KYHTTP_TESTS_FOUNDATION_ALLOCATIONFAILURE_H
#define KYHTTP_TESTS_FOUNDATION_ALLOCATIONFAILURE_H

// Fault injection for the nothrow allocation operators of this test program:
// while armed, the nth nothrow allocation (1 = the next) returns null.
namespace kytest {

class NothrowAllocationFailure {
public:
    explicit NothrowAllocationFailure(int nth);
    ~NothrowAllocationFailure();
    // True when the armed allocation was reached and refused.
    bool triggered() const;
};

} // namespace kytest

#endif
