// The replaced global operator new and delete of CountingAllocator.h: every
// form counts its call in the calling thread, then takes the memory from
// malloc (posix_memalign for the aligned forms) and gives it back to free.
#include "CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-local integers: reading or raising them never allocates.
thread_local std::uint64_t Allocated = 0;
thread_local std::uint64_t Freed = 0;

// The count goes up before malloc is tried, so a request that ends in bad_alloc is counted too.
void* Allocate(std::size_t Size) {
    ++Allocated;
    // malloc(0) may return null, which would look like a failure here; asking for 1 byte gives
    // even an empty request its own pointer.
    if (void* Memory = std::malloc(Size != 0 ? Size : 1)) return Memory;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t Size, std::align_val_t Alignment) {
    ++Allocated;
    std::size_t Align = static_cast<std::size_t>(Alignment);
    // posix_memalign refuses an alignment below the size of a pointer: with 8-byte pointers, a
    // request for 4 is raised to 8, while 64 stays 64.
    if (Align < sizeof(void*)) Align = sizeof(void*);
    void* Memory = nullptr;
    if (posix_memalign(&Memory, Align, Size != 0 ? Size : 1) == 0) return Memory;
    throw std::bad_alloc();
}

// free takes memory from malloc and posix_memalign alike, so every delete form can end here
// without its size or alignment.
void Release(void* Memory) noexcept {
    if (!Memory) return;
    // The count belongs to the thread that deletes: a block handed to another thread raises
    // Allocated in one and Freed in the other.
    ++Freed;
    std::free(Memory);
}

}  // namespace

namespace alloccount {

// A running total that is never reset; During subtracts two readings taken in the same thread.
std::uint64_t Allocations() noexcept { return Allocated; }
std::uint64_t Deallocations() noexcept { return Freed; }

}  // namespace alloccount

void* operator new(std::size_t Size) { return Allocate(Size); }
// Calls Allocate directly, not the single-object form, so an array counts once.
void* operator new[](std::size_t Size) { return Allocate(Size); }
void* operator new(std::size_t Size, std::align_val_t Alignment) { return AllocateAligned(Size, Alignment); }
void* operator new[](std::size_t Size, std::align_val_t Alignment) { return AllocateAligned(Size, Alignment); }

void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program, so bad_alloc becomes null
    // here; the failed call stays counted.
    try {
        return Allocate(Size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(Size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(Size, Alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(Size, Alignment);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* Memory) noexcept { Release(Memory); }
void operator delete[](void* Memory) noexcept { Release(Memory); }
void operator delete(void* Memory, std::size_t) noexcept { Release(Memory); }
void operator delete[](void* Memory, std::size_t) noexcept { Release(Memory); }
void operator delete(void* Memory, std::align_val_t) noexcept { Release(Memory); }
void operator delete[](void* Memory, std::align_val_t) noexcept { Release(Memory); }
void operator delete(void* Memory, std::size_t, std::align_val_t) noexcept { Release(Memory); }
void operator delete[](void* Memory, std::size_t, std::align_val_t) noexcept { Release(Memory); }
// A new (std::nothrow) expression calls this form itself when the constructor throws; an ordinary
// delete uses the forms above.
void operator delete(void* Memory, const std::nothrow_t&) noexcept { Release(Memory); }
void operator delete[](void* Memory, const std::nothrow_t&) noexcept { Release(Memory); }
void operator delete(void* Memory, std::align_val_t, const std::nothrow_t&) noexcept { Release(Memory); }
void operator delete[](void* Memory, std::align_val_t, const std::nothrow_t&) noexcept { Release(Memory); }
