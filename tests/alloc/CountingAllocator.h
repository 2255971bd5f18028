// Counting heap allocations: a program that links the object library
// osc_counting_allocator (CountingAllocator.cpp) has the global operator new
// and operator delete, every form, replaced by ones that count each call in
// the calling thread and hand the memory to malloc and free. Nothing else in
// the program changes.
//
//   const alloccount::TCount Count = alloccount::SteadyState([&] { Receive(Datagram); });
//   EXPECT_EQ(Count.Allocations, 0u);
//
// Not for the sanitizer build, whose own operator new it would replace.
#pragma once

#include <cstdint>

namespace alloccount {

// Calls of operator new (any form) made by this thread so far, and calls of
// operator delete with a pointer that is not null.
std::uint64_t Allocations() noexcept;
std::uint64_t Deallocations() noexcept;

struct TCount {
    std::uint64_t Allocations = 0;
    std::uint64_t Deallocations = 0;
};

// What Body allocates and frees, in this thread.
template <class TBody>
TCount During(TBody&& Body) {
    const std::uint64_t AllocatedBefore = Allocations(), FreedBefore = Deallocations();
    Body();
    return {Allocations() - AllocatedBefore, Deallocations() - FreedBefore};
}

// What Body allocates and frees over Rounds runs, after one run that is not
// counted (the warm-up: buffers grow to their size, storage made on first
// use is made).
template <class TBody>
TCount SteadyState(TBody&& Body, int Rounds = 100) {
    Body();
    return During([&] {
        for (int Round = 0; Round < Rounds; ++Round) Body();
    });
}

// Keeps the compiler from dropping a value or an allocation it could prove
// unused.
inline void Keep(const void* Pointer) noexcept { asm volatile("" : : "r"(Pointer) : "memory"); }

}  // namespace alloccount
