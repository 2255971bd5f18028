// A list that keeps its first elements inside its owner; an implementation
// detail of OSCUtils.h, not part of its interface.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace OSCUtils {

namespace detail {

// A list that keeps its first N elements inside the object and only the rest
// in a heap array, so that the few arguments of a usual message and the few
// elements of a usual bundle cost no allocation of their own. The inline
// places hold no object until an element is put there, so an empty list costs
// next to nothing to make. References to the elements stay valid until the
// list grows or shrinks.
template <class T, std::size_t N>
class TInlineList {
public:
    TInlineList() noexcept {}
    TInlineList(const TInlineList&) = delete;
    TInlineList& operator=(const TInlineList&) = delete;
    ~TInlineList() { DestroyInline(0); }

    std::size_t size() const noexcept { return FCount; }
    T& operator[](std::size_t I) noexcept { return I < N ? *Inline(I) : FMore[I - N]; }
    const T& operator[](std::size_t I) const noexcept {
        return I < N ? *const_cast<TInlineList*>(this)->Inline(I) : FMore[I - N];
    }

    // Room for Count elements in all, so that the appends up to that count
    // cannot fail.
    void reserve(std::size_t Count) {
        if (Count > N) FMore.reserve(Count - N);
    }
    // Room for one more element, growing the heap part geometrically.
    void reserve_one() {
        if (FCount >= N && FMore.size() == FMore.capacity())
            FMore.reserve(FMore.capacity() < 4 ? 4 : 2 * FMore.capacity());
    }
    void push_back(T Value) {
        if (FCount < N)
            ::new (static_cast<void*>(Inline(FCount))) T(std::move(Value));
        else
            FMore.push_back(std::move(Value));
        ++FCount;
    }
    // Appends an element made in place from Args (aggregate initialisation).
    template <class... TArgs>
    void emplace_back(TArgs&&... Args) {
        if (FCount < N)
            ::new (static_cast<void*>(Inline(FCount))) T{std::forward<TArgs>(Args)...};
        else
            FMore.push_back(T{std::forward<TArgs>(Args)...});
        ++FCount;
    }
    // Keeps the first Count elements, or adds value-initialised ones up to
    // Count.
    void resize(std::size_t Count) {
        FMore.resize(Count > N ? Count - N : 0);  // the only step that can fail
        if (Count < FCount) {
            DestroyInline(Count);
        } else {
            for (std::size_t I = FCount; I < Count && I < N; ++I) ::new (static_cast<void*>(Inline(I))) T();
        }
        FCount = Count;
    }

private:
    T* Inline(std::size_t I) noexcept { return std::launder(reinterpret_cast<T*>(FStorage + I * sizeof(T))); }
    // Ends the inline elements from From on.
    void DestroyInline(std::size_t From) noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (std::size_t I = From; I < FCount && I < N; ++I) Inline(I)->~T();
    }

    std::size_t FCount = 0;
    alignas(T) unsigned char FStorage[N * sizeof(T)];
    std::vector<T> FMore;
};

}  // namespace detail

}  // namespace OSCUtils
