// fuzz_liblo: our codec against liblo, a peer OSC implementation. The input
// is a recipe: the bits of its bytes choose a valid message of liblo's types
// (oscpeer::DrawRecipe, the generator of the bounded differential test),
// which both libraries build. The bytes must be identical, liblo must read
// our bytes and write them again unchanged, and our typed view must read
// back what liblo's deserialiser reads and what the recipe holds. Any
// difference aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "liblo_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    oscpeer::TInputBits Bits(Data, Size);
    const oscpeer::TRecipe Recipe = oscpeer::DrawRecipe(Bits);
    const std::string Difference = oscpeer::CheckAgainstLiblo(Recipe);
    if (!Difference.empty()) {
        std::fprintf(stderr, "fuzz_liblo: %s\n%s\n", Difference.c_str(), oscpeer::Describe(Recipe).c_str());
        std::abort();
    }
    return 0;
}
