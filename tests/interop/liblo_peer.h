// Our codec next to liblo for messages of the types that liblo knows
// (i f s b h t d S c m T F N I): a recipe of values, drawn from random bits,
// is built with both libraries; the bytes must be the same, liblo must read
// our bytes and write them again unchanged, and our typed view must read
// what liblo's deserialiser reads (and what the recipe holds). Shared by the
// bounded differential test and the fuzz target fuzz_liblo.
#pragma once

#include "OSCUtils.h"
#include "test_support.h"

#include <lo/lo.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace oscpeer {

using OSCUtils::TBytes;

// The tags that liblo builds and reads.
inline constexpr std::string_view kLibloTags = "ifsbhtdScmTFNI";

// One argument. Bits holds the number: int32, float32 bits, the character
// and the MIDI bytes (port in the high byte) in the low 32 bits; int64,
// float64 bits and the time tag in all 64. Bytes holds a text's UTF-8 bytes
// (no zero byte) or a blob.
struct TValue {
    char Tag = 'N';
    std::uint64_t Bits = 0;
    std::string Bytes;
    // How our side adds a text: true for its bytes as they are, false for
    // its UTF-16 form.
    bool TextAsBytes = false;
};

struct TRecipe {
    std::string Address;  // UTF-8, no zero byte
    std::vector<TValue> Values;
};

// ---------------------------------------------------------------------------
// Sources of random bits: a seeded generator, or the bytes of a fuzzer's
// input (zeros once they are used up, so that every recipe ends).

class TSeededBits {
public:
    explicit TSeededBits(std::uint64_t Seed) : FEngine(Seed) {}
    std::uint64_t Take(int Count) {
        const std::uint64_t Value = FEngine();
        return Count >= 64 ? Value : Value & ((std::uint64_t{1} << Count) - 1);
    }

private:
    std::mt19937_64 FEngine;
};

class TInputBits {
public:
    TInputBits(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
    std::uint64_t Take(int Count) {
        std::uint64_t Value = 0;
        for (int I = 0; I < Count; I += 8) {
            Value = (Value << 8) | (FSize != 0 ? *FData : 0u);
            if (FSize != 0) ++FData, --FSize;
        }
        return Count >= 64 ? Value : Value & ((std::uint64_t{1} << Count) - 1);
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
};

// A number below Limit (at most 2^32).
template <class TBits>
std::uint64_t Below(TBits& Bits, std::uint64_t Limit) {
    return Bits.Take(Limit <= 256 ? 8 : 32) % Limit;
}

// One of Edges now and then, else Width random bits.
template <class TBits>
std::uint64_t EdgeOrRandom(TBits& Bits, std::initializer_list<std::uint64_t> Edges, int Width) {
    if (Below(Bits, 4) == 0) return Edges.begin()[Below(Bits, Edges.size())];
    return Bits.Take(Width);
}

inline void AppendUtf8(std::string& Out, char32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// Valid UTF-8 of up to MaxLength code points, none of them zero: mostly
// printable ASCII, some control characters, and code points of two, three
// (no surrogates) and four bytes.
template <class TBits>
std::string DrawText(TBits& Bits, std::size_t MaxLength) {
    const std::size_t Length = Below(Bits, MaxLength + 1);
    std::string Out;
    for (std::size_t I = 0; I < Length; ++I) {
        char32_t Code = 0;
        switch (Below(Bits, 8)) {
            case 4: Code = static_cast<char32_t>(1 + Below(Bits, 0x7F)); break;
            case 5: Code = static_cast<char32_t>(0x80 + Below(Bits, 0x780)); break;
            case 6:
                Code = static_cast<char32_t>(0x800 + Below(Bits, 0x10000 - 0x800 - 0x800));
                if (Code >= 0xD800) Code += 0x800;
                break;
            case 7: Code = static_cast<char32_t>(0x10000 + Below(Bits, 0x100000)); break;
            default: Code = static_cast<char32_t>(0x20 + Below(Bits, 0x5F)); break;
        }
        AppendUtf8(Out, Code);
    }
    return Out;
}

// A valid message of 0 to 12 arguments of liblo's types: random addresses
// (empty, "/" or segments of any text), texts with empty and non-ASCII ones,
// blobs of 0 to 64 bytes, numbers with NaNs, infinities, signed zeros and
// the extremes now and then.
template <class TBits>
TRecipe DrawRecipe(TBits& Bits) {
    TRecipe Recipe;
    switch (Below(Bits, 4)) {
        case 0: break;
        case 1: Recipe.Address = "/"; break;
        default:
            for (std::uint64_t Segments = 1 + Below(Bits, 4); Segments != 0; --Segments)
                Recipe.Address += "/" + DrawText(Bits, 8);
    }
    const std::uint64_t Count = Below(Bits, 13);
    for (std::uint64_t K = 0; K < Count; ++K) {
        TValue V;
        V.Tag = kLibloTags[Below(Bits, kLibloTags.size())];
        switch (V.Tag) {
            case 'i': V.Bits = EdgeOrRandom(Bits, {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF}, 32); break;
            case 'f':
                V.Bits = EdgeOrRandom(Bits,
                                      {0x7FC00000, 0xFFC00000, 0x7FC00001, 0x7F800001, 0x7FBFFFFF, 0x7F800000,
                                       0xFF800000, 0x80000000, 0x00000000, 0x00000001, 0x7F7FFFFF},
                                      32);
                break;
            case 'h':
                V.Bits = EdgeOrRandom(Bits, {0, 1, ~std::uint64_t{0}, 0x8000000000000000, 0x7FFFFFFFFFFFFFFF}, 64);
                break;
            case 't':
                V.Bits = EdgeOrRandom(Bits, {0, 1, ~std::uint64_t{0}, 0xFFFFFFFF00000000, 0x00000000FFFFFFFF}, 64);
                break;
            case 'd':
                V.Bits = EdgeOrRandom(Bits,
                                      {0x7FF8000000000000, 0xFFF8000000000001, 0x7FF0000000000001, 0x7FF0000000000000,
                                       0xFFF0000000000000, 0x8000000000000000, 1, 0x7FEFFFFFFFFFFFFF},
                                      64);
                break;
            case 'c': V.Bits = Bits.Take(8); break;
            case 'm': V.Bits = Bits.Take(32); break;
            case 's':
            case 'S':
                V.Bytes = DrawText(Bits, 24);
                V.TextAsBytes = Bits.Take(1) != 0;
                break;
            case 'b':
                for (std::uint64_t N = Below(Bits, 65); N != 0; --N) V.Bytes += static_cast<char>(Bits.Take(8));
                break;
            default: break;  // T F N I
        }
        Recipe.Values.push_back(std::move(V));
    }
    return Recipe;
}

// ---------------------------------------------------------------------------
// Building.

inline std::u16string Utf16(const std::string& Utf8) {
    return OSCUtils::Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Utf8.data()), Utf8.size());
}

inline std::array<std::uint8_t, 4> MidiBytes(std::uint64_t Bits) {
    return {static_cast<std::uint8_t>(Bits >> 24), static_cast<std::uint8_t>(Bits >> 16),
            static_cast<std::uint8_t>(Bits >> 8), static_cast<std::uint8_t>(Bits)};
}

inline TBytes EncodeOurs(const TRecipe& Recipe) {
    OSCUtils::TOSCMessage M(Utf16(Recipe.Address));
    for (const TValue& V : Recipe.Values) {
        switch (V.Tag) {
            case 'i': M.AddInteger(static_cast<std::int32_t>(V.Bits)); break;
            case 'f': M.AddFloat(std::bit_cast<float>(static_cast<std::uint32_t>(V.Bits))); break;
            case 'h': M.AddInt64(static_cast<std::int64_t>(V.Bits)); break;
            case 't': M.AddTimeTag(V.Bits); break;
            case 'd': M.AddDouble(std::bit_cast<double>(V.Bits)); break;
            case 'c': M.AddChar(static_cast<char>(V.Bits)); break;
            case 'm': M.AddMidi(MidiBytes(V.Bits)); break;
            case 's':
                if (V.TextAsBytes)
                    M.AddString(std::string_view(V.Bytes));
                else
                    M.AddString(Utf16(V.Bytes));
                break;
            case 'S':
                if (V.TextAsBytes)
                    M.AddSymbol(std::string_view(V.Bytes));
                else
                    M.AddSymbol(Utf16(V.Bytes));
                break;
            case 'b': M.AddBlob({reinterpret_cast<const std::uint8_t*>(V.Bytes.data()), V.Bytes.size()}); break;
            case 'T': M.AddBoolean(true); break;
            case 'F': M.AddBoolean(false); break;
            case 'N': M.AddNil(); break;
            case 'I': M.AddInfinitum(); break;
            default: break;
        }
    }
    return M.ToOSCBytes();
}

// The recipe written by TOSCWriter as a message, alone or as an element of
// the bundle open in Out. Besides liblo's types it writes the colours ("r",
// Bits the 0xRRGGBBAA value) and the array brackets ("[", "]") of other
// peers' recipes; "c" is the 32-bit code in Bits.
inline void WriteOurs(OSCUtils::TOSCWriter& Out, const TRecipe& Recipe) {
    Out.BeginMessage(std::string_view(Recipe.Address));
    for (const TValue& V : Recipe.Values) {
        const auto Word = static_cast<std::uint32_t>(V.Bits);
        const std::string_view Text(V.Bytes);
        switch (V.Tag) {
            case 'i': Out.Int32(static_cast<std::int32_t>(Word)); break;
            case 'f': Out.Float(std::bit_cast<float>(Word)); break;
            case 'h': Out.Int64(static_cast<std::int64_t>(V.Bits)); break;
            case 't': Out.TimeTag(V.Bits); break;
            case 'd': Out.Double(std::bit_cast<double>(V.Bits)); break;
            case 'c': Out.Char(static_cast<char32_t>(Word)); break;
            case 'r': Out.Color(Word); break;
            case 'm': Out.Midi(MidiBytes(V.Bits)); break;
            case 's':
                if (V.TextAsBytes)
                    Out.String(Text);
                else
                    Out.String(std::u16string_view(Utf16(V.Bytes)));
                break;
            case 'S': Out.Symbol(Text); break;
            case 'b': Out.Blob({reinterpret_cast<const std::uint8_t*>(V.Bytes.data()), V.Bytes.size()}); break;
            case 'T': Out.Boolean(true); break;
            case 'F': Out.Boolean(false); break;
            case 'N': Out.Nil(); break;
            case 'I': Out.Infinitum(); break;
            case '[': Out.BeginArray(); break;
            case ']': Out.EndArray(); break;
            default: break;
        }
    }
    Out.EndMessage();
}

inline TBytes WriteOurs(const TRecipe& Recipe) {
    OSCUtils::TOSCWriter Out;
    WriteOurs(Out, Recipe);
    return Out.Take();
}

struct TLoMessageFree {
    void operator()(lo_message M) const { lo_message_free(M); }
};
using TLoMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, TLoMessageFree>;

// liblo's serialisation of a message, under Address.
inline TBytes LibloBytes(lo_message M, const std::string& Address) {
    std::size_t Size = 0;
    void* Data = lo_message_serialise(M, Address.c_str(), nullptr, &Size);
    if (!Data) return {};
    const auto* Bytes = static_cast<const std::uint8_t*>(Data);
    TBytes Out(Bytes, Bytes + Size);
    std::free(Data);
    return Out;
}

// The recipe built with lo_message_add_*, serialised by liblo; nothing when
// it holds an empty blob, which liblo cannot make (lo_blob_new refuses a
// size of 0).
inline std::optional<TBytes> EncodeLiblo(const TRecipe& Recipe) {
    TLoMessage M(lo_message_new());
    for (const TValue& V : Recipe.Values) {
        switch (V.Tag) {
            case 'i': lo_message_add_int32(M.get(), static_cast<std::int32_t>(V.Bits)); break;
            case 'f': lo_message_add_float(M.get(), std::bit_cast<float>(static_cast<std::uint32_t>(V.Bits))); break;
            case 'h': lo_message_add_int64(M.get(), static_cast<std::int64_t>(V.Bits)); break;
            case 't':
                lo_message_add_timetag(
                    M.get(), lo_timetag{static_cast<std::uint32_t>(V.Bits >> 32), static_cast<std::uint32_t>(V.Bits)});
                break;
            case 'd': lo_message_add_double(M.get(), std::bit_cast<double>(V.Bits)); break;
            case 'c': lo_message_add_char(M.get(), static_cast<char>(V.Bits)); break;
            case 'm': {
                std::array<std::uint8_t, 4> Midi = MidiBytes(V.Bits);
                lo_message_add_midi(M.get(), Midi.data());
                break;
            }
            case 's': lo_message_add_string(M.get(), V.Bytes.c_str()); break;
            case 'S': lo_message_add_symbol(M.get(), V.Bytes.c_str()); break;
            case 'b': {
                if (V.Bytes.empty()) return std::nullopt;
                lo_blob Blob = lo_blob_new(static_cast<std::int32_t>(V.Bytes.size()), V.Bytes.data());
                lo_message_add_blob(M.get(), Blob);
                lo_blob_free(Blob);
                break;
            }
            case 'T': lo_message_add_true(M.get()); break;
            case 'F': lo_message_add_false(M.get()); break;
            case 'N': lo_message_add_nil(M.get()); break;
            case 'I': lo_message_add_infinitum(M.get()); break;
            default: break;
        }
    }
    return LibloBytes(M.get(), Recipe.Address);
}

// ---------------------------------------------------------------------------
// Reading.

inline std::string Hex64(std::uint64_t Value) {
    char Buffer[20];
    std::snprintf(Buffer, sizeof Buffer, "%016llX", static_cast<unsigned long long>(Value));
    return Buffer;
}

// The recipe, readable, for a failure message.
inline std::string Describe(const TRecipe& Recipe) {
    std::string Out = "address \"" + Recipe.Address + "\"";
    for (const TValue& V : Recipe.Values) {
        Out += std::string(" ") + V.Tag;
        if (V.Tag == 's' || V.Tag == 'S' || V.Tag == 'b')
            Out += "[" + osctest::ToHex(TBytes(V.Bytes.begin(), V.Bytes.end())) + "]";
        else if (std::string_view("TFNI").find(V.Tag) == std::string_view::npos)
            Out += "=" + Hex64(V.Bits);
    }
    return Out;
}

template <class T>
std::uint64_t BitsOf(const T& Value) {
    if constexpr (sizeof(T) == 4) {
        std::uint32_t Bits;
        std::memcpy(&Bits, &Value, 4);
        return Bits;
    } else {
        std::uint64_t Bits;
        std::memcpy(&Bits, &Value, 8);
        return Bits;
    }
}

// A value of liblo's argument A. liblo's arguments lie packed in its data,
// not aligned for lo_arg: they are copied out, never read through lo_arg's
// members.
template <class T>
T LoValue(const lo_arg* A) {
    T Value;
    std::memcpy(&Value, A, sizeof Value);
    return Value;
}

// Where our reading of item Index differs from the recipe's value V and
// from liblo's argument A: "" when the three agree.
inline std::string CompareItem(const OSCUtils::TOSCArgument& Ours, const TValue& V, lo_arg* A, char LoTag) {
    if (Ours.Tag() != V.Tag || LoTag != V.Tag)
        return std::string("tags: ours ") + Ours.Tag() + ", recipe " + V.Tag + ", liblo " + LoTag;
    std::uint64_t Read = 0, Built = V.Bits, Theirs = 0;
    std::string_view ReadText, TheirText;
    switch (V.Tag) {
        case 'i':
            Read = static_cast<std::uint32_t>(Ours.AsInt32());
            Theirs = LoValue<std::uint32_t>(A);
            break;
        case 'f':
            Read = BitsOf(Ours.AsFloat());
            Theirs = LoValue<std::uint32_t>(A);
            break;
        case 'h':
            Read = static_cast<std::uint64_t>(Ours.AsInt64());
            Theirs = LoValue<std::uint64_t>(A);
            break;
        case 'd':
            Read = BitsOf(Ours.AsDouble());
            Theirs = LoValue<std::uint64_t>(A);
            break;
        case 't': {
            const auto Tag = LoValue<lo_timetag>(A);
            Read = Ours.AsTimeTag();
            Theirs = (std::uint64_t{Tag.sec} << 32) | Tag.frac;
            break;
        }
        case 'c':
            // liblo's character is the low byte of our 32-bit code.
            Read = Ours.AsChar();
            Theirs = LoValue<unsigned char>(A);
            if ((Read & 0xFF) != Theirs) return "c: ours " + Hex64(Read) + ", liblo " + Hex64(Theirs);
            Theirs = Read;
            break;
        case 'm': {
            const std::array<std::uint8_t, 4> Midi = Ours.AsMidi();
            for (std::uint8_t Byte : Midi) Read = (Read << 8) | Byte;
            for (std::uint8_t Byte : LoValue<std::array<std::uint8_t, 4>>(A)) Theirs = (Theirs << 8) | Byte;
            break;
        }
        case 's':
        case 'S':
            ReadText = V.Tag == 's' ? Ours.AsString() : Ours.AsSymbol();
            TheirText = std::string_view(reinterpret_cast<const char*>(A));
            if (ReadText != V.Bytes || TheirText != V.Bytes) return std::string(1, V.Tag) + ": texts differ";
            return "";
        case 'b': {
            const std::span<const std::uint8_t> Blob = Ours.AsBlob();
            const auto LoBlob = reinterpret_cast<lo_blob>(A);
            const std::string_view Mine(reinterpret_cast<const char*>(Blob.data()), Blob.size());
            const std::string_view Their(static_cast<const char*>(lo_blob_dataptr(LoBlob)), lo_blob_datasize(LoBlob));
            if (Mine != V.Bytes || Their != V.Bytes) return "b: blobs differ";
            return "";
        }
        case 'T':
        case 'F':
            if (Ours.AsBoolean() != (V.Tag == 'T')) return "boolean read wrong";
            return "";
        default: return "";  // N I
    }
    if (Read != Built || Theirs != Built)
        return std::string(1, V.Tag) + ": built " + Hex64(Built) + ", ours " + Hex64(Read) + ", liblo " + Hex64(Theirs);
    return "";
}

// Reads Bytes, the wire form of Recipe, with both libraries: "" when our
// view, liblo and the recipe agree, and liblo writes the bytes again
// unchanged; else what differs.
inline std::string CompareReading(const TRecipe& Recipe, const TBytes& Bytes) {
    int Result = 0;
    TLoMessage Theirs(lo_message_deserialise(const_cast<std::uint8_t*>(Bytes.data()), Bytes.size(), &Result));
    if (!Theirs) return "liblo refuses our bytes (error " + std::to_string(Result) + ")";
    if (LibloBytes(Theirs.get(), Recipe.Address) != Bytes) return "liblo writes our bytes back differently";

    std::unique_ptr<OSCUtils::TOSCPacket> Packet;
    OSCUtils::TOSCArguments View;
    try {
        Packet = osctest::UnpackExact(Bytes);
        if (!Packet->AsMessage()) return "our bytes unpack to a bundle";
        View = Packet->AsMessage()->Arguments();
    } catch (const OSCUtils::Exception& Error) {
        return std::string("we refuse our own bytes: ") + Error.what();
    }
    const char* LoTags = lo_message_get_types(Theirs.get());
    const int LoCount = lo_message_get_argc(Theirs.get());
    if (View.Count() != Recipe.Values.size() || LoCount < 0 ||
        static_cast<std::size_t>(LoCount) != Recipe.Values.size() || View.TypeTags() != LoTags)
        return "tag strings differ: ours \"" + std::string(View.TypeTags()) + "\", liblo \"" + LoTags + "\"";
    lo_arg** LoValues = lo_message_get_argv(Theirs.get());
    std::size_t Index = 0;
    try {
        for (const OSCUtils::TOSCArgument& Ours : View) {
            if (Ours.Depth() != 0) return "an item inside an array";
            const std::string Difference = CompareItem(Ours, Recipe.Values[Index], LoValues[Index], LoTags[Index]);
            if (!Difference.empty()) return "argument " + std::to_string(Index) + ": " + Difference;
            ++Index;
        }
    } catch (const OSCUtils::Exception& Error) {
        return "argument " + std::to_string(Index) + ": " + Error.what();
    }
    return "";
}

// Every check of one recipe: "" when all hold, else what differs.
inline std::string CheckAgainstLiblo(const TRecipe& Recipe) {
    const TBytes Ours = EncodeOurs(Recipe);
    if (const std::optional<TBytes> Theirs = EncodeLiblo(Recipe); Theirs && *Theirs != Ours)
        return "encodings differ:\n  ours  " + osctest::ToHex(Ours) + "\n  liblo " + osctest::ToHex(*Theirs);
    return CompareReading(Recipe, Ours);
}

}  // namespace oscpeer
