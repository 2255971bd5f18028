#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Run once after changing the seeds; the files are kept in the repository.
fuzz_datagram gets valid and malformed OSC datagrams, fuzz_match gets
pattern/address pairs in the input layout that fuzz_match.cpp reads,
fuzz_liblo gets byte strings from which it draws its recipes, and
fuzz_views gets the datagrams of fuzz_datagram and more, on the edges where
oscpack reads otherwise than our views, and fuzz_stream_size and
fuzz_stream_slip get streams of framed datagrams, good and bad, cut into
chunks in the input layout of stream_fuzz.h, and fuzz_syntax gets lines of
osctool's send syntax and of the dump's output.

    fuzz/make_corpus.py              # every target
    fuzz/make_corpus.py fuzz_views   # the named targets only
"""
import os
import random
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def osc_string(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return data + b"\0" * (4 - len(data) % 4)


def message(address, *args):
    tags = ","
    body = b""
    for kind, value in args:
        tags += kind
        if kind == "i":
            body += struct.pack(">i", value)
        elif kind == "f":
            body += struct.pack(">f", value) if isinstance(value, float) else value
        elif kind == "s":
            body += osc_string(value)
        elif kind == "b":
            body += struct.pack(">i", len(value)) + value + b"\0" * (-len(value) % 4)
        else:
            body += value
    return osc_string(address) + osc_string(tags) + body


def bundle(*elements, seconds=0, fraction=1, marker="#bundle"):
    out = osc_string(marker) + struct.pack(">II", seconds, fraction)
    for element in elements:
        out += struct.pack(">i", len(element)) + element
    return out


def datagrams():
    send = bundle(message("/test", ("s", "foo bar")))
    five = message("/mixer/channel/12/fader", ("i", 42), ("f", 1.5), ("s", "hello world"),
                   ("i", -1), ("f", 0.25))
    nested = bundle(message("/a", ("i", 1)),
                    bundle(message("/b", ("f", 2.5)), seconds=7, fraction=0x80000000),
                    message("/a", ("s", "x")), seconds=0x80000000, fraction=0x80000000)
    deep = message("/deep", ("i", 3))
    for _ in range(40):
        deep = bundle(deep)
    yield "send_bundle", send
    yield "five_args", five
    yield "nested", nested
    yield "deep_40", deep
    yield "empty_bundle", bundle()
    yield "odd_marker", bundle(message("/x"), marker="#foo")
    yield "no_typetags", osc_string("/test")
    yield "empty_address", osc_string("") + osc_string(",")
    yield "unknown_tags", message("/a", ("T", b""), ("i", 7))
    yield "no_comma", osc_string("/a") + osc_string("xi") + struct.pack(">i", 7)
    yield "blob_and_more", message("/a", ("b", b"\1\2\3\4\5"), ("i", 9), ("s", "after"))
    yield "floats_edge", message("/f", ("f", float("nan")), ("f", float("inf")),
                                    ("f", float("-inf")), ("f", -0.0), ("f", 1e-45),
                                    ("f", 3.4028234663852886e38), ("f", 0.1), ("f", 1e16))
    yield "utf8_strings", message("/s", ("s", "é€𝄞"), ("s", b"\xff\xfe\xc3"), ("s", ""))
    yield "high_bytes_address", osc_string(b"/\x80\xff\x7f") + osc_string(",i") + b"\0\0\0\1"
    yield "wildcards", message("/{a,b}/[0-9]*/x*", ("s", "hit"))
    yield "match_test", bundle(message("/nope"), message("/t?st", ("i", 5)), message("/test"))
    yield "string_unterminated", osc_string("/a") + osc_string(",s") + b"abcdefg"
    yield "int_truncated", osc_string("/a") + osc_string(",i") + b"\0\0"
    yield "float_truncated", osc_string("/a") + osc_string(",ff") + b"\x3f\xc0\0\0\x3f"
    yield "bundle_header_short", b"#bundle\0\0\0\0"
    yield "bundle_size_zero", bundle() + struct.pack(">i", 0)
    yield "bundle_size_minus4", bundle() + struct.pack(">i", -4) + b"\0" * 8
    yield "bundle_size_huge", bundle() + struct.pack(">i", 0x7FFFFFF0) + message("/a")
    yield "bundle_size_word_cut", bundle() + b"\0\0"
    yield "bundle_element_overrun", bundle() + struct.pack(">i", 20) + message("/a")
    yield "nested_size_overshoot", (osc_string("#bundle") + struct.pack(">II", 0, 1)
                                    + struct.pack(">i", 28) + osc_string("#bundle")
                                    + struct.pack(">II", 0, 1) + struct.pack(">i", 40)
                                    + b"/a\0\0")
    yield "single_hash", b"#"
    yield "empty", b""
    # The other OSC types, the typed view's edges and arrays.
    every = message("/every", ("i", -2), ("f", 0.5), ("s", "str"), ("b", b"\xaa\xbb"),
                    ("h", struct.pack(">q", -3)), ("t", struct.pack(">Q", 0x0000000200000001)),
                    ("d", struct.pack(">d", -2.0)), ("S", osc_string("sy")),
                    ("c", struct.pack(">I", 0x7A)), ("r", struct.pack(">I", 0x11223344)),
                    ("m", b"\1\2\3\4"), ("T", b""), ("F", b""), ("N", b""), ("I", b""),
                    ("[", b""), ("i", 9), ("]", b""))
    yield "every_type", every
    yield "arrays_nested", message("/arr", ("[", b""), ("i", 1), ("[", b""), ("s", "x"), ("]", b""),
                                   ("[", b""), ("]", b""), ("]", b""), ("f", 2.0))
    yield "arrays_unbalanced", message("/arr", ("]", b""), ("[", b""), ("[", b""), ("i", 1))
    yield "arrays_too_deep", osc_string("/d") + osc_string("," + "[" * 1025 + "]" * 1025)
    yield "nan_payloads", message("/nan", ("f", b"\x7f\xc0\x01\x23"), ("f", b"\x7f\x80\x00\x01"),
                                  ("d", b"\x7f\xf8\0\0\0\0\0\1"), ("d", b"\x80" + b"\0" * 7))
    yield "blob_padding_cut", osc_string("/a") + osc_string(",bi") + struct.pack(">i", 5) + b"\1\2\3\4\5"
    yield "symbol_unterminated", osc_string("/a") + osc_string(",S") + b"sym"
    yield "int64_truncated", osc_string("/a") + osc_string(",h") + b"\0\0\0\1\0"
    yield "typed_bundle", bundle(message("/a", ("h", struct.pack(">q", 7)), ("S", osc_string("x"))),
                                 bundle(message("/b", ("t", struct.pack(">Q", 1)), ("m", b"\0\x90\x3c\x7f")),
                                        seconds=3),
                                 seconds=0xFFFFFFFF, fraction=0xFFFFFFFF)
    yield "element_value_past_end", bundle(osc_string("/a") + osc_string(",i"), message("/b", ("i", 5)))


def views_datagrams():
    """The datagrams of fuzz_datagram, then every type in canonical form, and
    the edges of oscpack's reading: what it accepts and our views refuse (a
    blob past the end, "]" before "["), what it refuses and our views read
    (padding that is not zero, sizes not a multiple of 4, another marker),
    and what it must not be given (a size word of -4, two blobs past the
    end)."""
    yield from datagrams()
    every = message("/every", ("i", -2), ("f", 0.5), ("s", "str"), ("b", b"\xaa\xbb\xcc\xdd\xee"),
                    ("h", struct.pack(">q", -3)), ("t", struct.pack(">Q", 0x0000000200000001)),
                    ("d", struct.pack(">d", -2.0)), ("S", osc_string("symbol")),
                    ("c", struct.pack(">I", 0x1F600)), ("r", struct.pack(">I", 0x11223344)),
                    ("m", b"\1\x90\x3c\x7f"), ("T", b""), ("F", b""), ("N", b""), ("I", b""),
                    ("[", b""), ("[", b""), ("i", 9), ("]", b""), ("s", ""), ("]", b""), ("b", b""))
    yield "canonical_every_type", every
    yield "canonical_nested_every_type", bundle(every, bundle(message("/x/y", ("i", 1)), every, seconds=5),
                                                message("/z"), seconds=1, fraction=2)
    yield "canonical_empty_address", bundle(osc_string("") + osc_string(","), message("", ("i", 3)))
    yield "canonical_string_lengths", message("/s", ("s", ""), ("s", "a"), ("s", "ab"), ("s", "abc"),
                                              ("s", "abcd"), ("s", "abcde"))
    yield "blob_past_end_last", osc_string("/a") + osc_string(",b") + struct.pack(">i", 16) + b"\1\2\3\4"
    yield "blob_past_end_then_true", osc_string("/a") + osc_string(",bT") + struct.pack(">i", 8) + b"\1\2\3\4"
    yield "blob_size_minus1", osc_string("/a") + osc_string(",bi") + struct.pack(">i", -1) + struct.pack(">i", 5)
    yield "blobs_two_past_end", osc_string("/a") + osc_string(",bb") + struct.pack(">i", 0x7FFFFFF0) + b"\0" * 4
    yield "array_close_first", osc_string("/a") + osc_string(",][i") + struct.pack(">i", 1)
    yield "padding_address", b"/a\0x" + osc_string(",i") + struct.pack(">i", 1)
    yield "padding_string", osc_string("/a") + osc_string(",si") + b"ab\0x" + struct.pack(">i", 1)
    yield "padding_tags", osc_string("/a") + b",i\0x" + struct.pack(">i", 1)
    yield "padding_blob", osc_string("/a") + osc_string(",b") + struct.pack(">i", 1) + b"\1\2\0\0"
    yield "padding_empty_address", b"\0xyz" + osc_string(",i") + struct.pack(">i", 1)
    yield "trailing_word", message("/a", ("i", 1)) + b"\0\0\0\0"
    yield "trailing_in_element", bundle(message("/a", ("i", 1)) + b"\0\0\0\0", message("/b"))
    yield "tags_empty", osc_string("/a") + b"\0\0\0\0"
    yield "unaligned_datagram", message("/a", ("i", 1)) + b"\0\0"
    yield "unaligned_element", bundle(message("/a") + b"\0", message("/b", ("i", 2)))
    yield "marker_bundlx", bundle(message("/a", ("i", 1)), marker="#bundlx")
    yield "marker_long", bundle(message("/a", ("i", 1)), marker="#bundle2")
    yield "element_size_minus4", bundle() + struct.pack(">i", -4) + message("/a")
    yield "element_size_zero_between", bundle(message("/a")) + struct.pack(">i", 0) + struct.pack(">i", 8) + message("/b")
    yield "address_no_zero", b"/abc"
    yield "address_padding_past_end", b"/abcd\0"


# fuzz_match input: byte 0 = pattern length, then one byte per code unit of
# the pattern and then of the address, each byte an index into ALPHABET.
ALPHABET = "/*?[]{},!-abcdeforxyzABF0249\\#. "
assert len(ALPHABET) == 32


def match_input(pattern, address):
    def units(text):
        return bytes(ALPHABET.index(c) for c in text)
    return bytes([len(pattern)]) + units(pattern) + units(address)


MATCH_SEEDS = [
    ("", ""), ("*", ""), ("/*", "/"), ("/foo/*", "/foo/bar/baz"), ("/*/x", "/a/b/x"),
    ("/f?o", "/foo"), ("/[abc]", "/b"), ("/[!abc]", "/!"), ("/[a-c]", "/-"),
    ("/[c-a]", "/c"), ("/[a-c-e]", "/d"), ("/[A-]", "/-"), ("/[!]", "/x"), ("/[abc", "/a"),
    ("/{foo,bar}baz", "/barbaz"), ("/{,foo}x", "/x"), ("/{foo,}", "/"), ("/{a*,b}", "/a*"),
    ("/{a{b,c}", "/a{b"), ("/a}", "/a}"), ("/{a,b}/[0-9]*", "/b/42x"),
    ("/*a*a*a*a*ab", "/aaaaaaaaaa"), ("*?*?*?", "ab"), ("/{fo,foo}*{o,}", "/fooo"),
]


def recipes():
    """Byte strings for fuzz_liblo, from a fixed seed: short and long ones,
    and a few of one repeated byte."""
    rng = random.Random(2024)
    for index, length in enumerate((8, 16, 32, 64, 128, 256, 512, 1024, 1536, 2048)):
        yield "random_%02d" % index, bytes(rng.randrange(256) for _ in range(length))
    for byte in (0x00, 0x07, 0x55, 0xFF):
        yield "repeated_%02x" % byte, bytes([byte]) * 600


# The decoder's limit in the stream targets (kLimit in stream_fuzz.h).
STREAM_LIMIT = 512


def stream_input(sizes, stream):
    """The input layout of stream_fuzz.h: the number of chunk sizes less one,
    the sizes (0: an empty chunk), then the stream."""
    assert 1 <= len(sizes) <= 8
    return bytes([len(sizes) - 1]) + bytes(sizes) + stream


def size_frame(packet):
    return struct.pack(">I", len(packet)) + packet


def slip_frame(packet, end_first=True):
    body = packet.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")
    return (b"\xc0" if end_first else b"") + body + b"\xc0"


# Chunk sizes: the whole stream at once, a byte at a time, small and mixed
# sizes, and empty chunks between.
STREAM_CUTTINGS = [("whole", [255]), ("bytes", [1]), ("small", [3, 7, 2]), ("mixed", [0, 64, 5, 200, 1]),
                   ("odd", [13])]


def stream_packets():
    """Datagrams of fuzz_datagram that hold END or ESC bytes or not, and
    packets at and over the limit."""
    named = dict(datagrams())
    packets = [named[name] for name in ("send_bundle", "five_args", "nested", "every_type", "blob_and_more")]
    packets.append(message("/specials", ("b", bytes([0xC0, 0xDB, 0xDC, 0xDD, 0xC0, 0xDB])), ("i", -0x3F24FF40)))
    return packets


def stream_seeds(target):
    packets = stream_packets()
    exact = message("/limit", ("b", b"\xc0" * (STREAM_LIMIT - len(message("/limit", ("b", b""))))))
    assert len(exact) == STREAM_LIMIT
    over = message("/over", ("b", b"\xdb" * STREAM_LIMIT))
    after = message("/after", ("i", 1))
    if target == "fuzz_stream_size":
        good = b"".join(size_frame(p) for p in packets)
        streams = [
            ("packets", good),
            ("exact_limit", size_frame(exact) + size_frame(after)),
            ("over_limit", size_frame(after) + size_frame(over) + size_frame(after)),
            ("size_zero", size_frame(after) + b"\0\0\0\0" + size_frame(after)),
            ("size_negative", size_frame(after) + b"\x80\0\0\x08" + size_frame(after)),
            ("size_all_ones", b"\xff\xff\xff\xff" + size_frame(after)),
            ("cut_in_size_word", good + b"\0\0"),
            ("cut_in_packet", good + size_frame(after)[:-3]),
        ]
    else:
        streams = [
            ("double_ended", b"".join(slip_frame(p) for p in packets)),
            ("end_only", b"".join(slip_frame(p, False) for p in packets)),
            ("exact_limit", slip_frame(exact) + slip_frame(after)),
            ("over_limit", slip_frame(after) + slip_frame(over) + slip_frame(after)),
            ("bad_escape", slip_frame(after) + b"\xc0/\xdbA\xc0" + slip_frame(after)),
            ("esc_end", b"/a\xdb\xc0" + slip_frame(after)),
            ("esc_esc", b"\xc0/\xdb\xdb\xdd\xc0" + slip_frame(after, False)),
            ("ends_only", b"\xc0" * 16 + slip_frame(after)),
            ("cut_after_esc", slip_frame(after) + b"\xc0/\xdb"),
            ("cut_in_packet", slip_frame(after) + slip_frame(after)[:-3]),
        ]
    for name, stream in streams:
        for cutting, sizes in STREAM_CUTTINGS:
            yield "%s_%s" % (name, cutting), stream_input(sizes, stream)


# Lines for fuzz_syntax: the send syntax as typed on the command line and in
# a file for send -f, every type and form, and the lines the dump prints
# (plain, with the sender, as a tree of bundles, without type tags), written
# here as the dump writes them; a few broken ones; and texts for the value
# parsers alone (hex, time tags, option numbers).
SYNTAX_SEEDS = [
    ("send_every_type",
     '/a ihfdsScmrTFNIbt[i] -5 -9000000000 1.5 1e300 "two words" sym x 00903c7f #ff8000ff 0x0102 now 7\n'),
    ("send_two_messages", '/a i 1 /b s "x" /c\n/d ,is 2 y\n'),
    ("send_escapes", '/s sS "q\\" b\\\\ n\\n r\\r t\\t x\\x41\\xff" "\\xc3\\xa9"\n'),
    ("send_chars", "/c cccc a '\\x27' '\\x0001f600' \u00e9\n"),
    ("send_floats", "/f ffffdd nan -inf nan(0x1) -0 1e-320 -nan(0x8000000000001)\n"),
    ("send_time_tags", "/t tttt now immediately 00000001.80000000 +2.5\n"),
    ("send_quoted_address", '"/a b" i 1\n"/caf\u00e9" s ""\n'),
    ("send_blobs", "/b bbb 0x 0X00ff 0x0102030405\n"),
    ("send_midi_colour", "/m mmrr MIDI:00903C7F 0x00903c7f #ff8000ff 0XFF8000FF\n"),
    ("send_arrays", "/a [i[s]]f[] 1 x 2.5\n"),
    ("dump_plain", "e93c5a00.80000000 /a i 1\ne93c5a00.90000000 /b s \"x\"\n"),
    ("dump_sender", "00000002.80000000 127.0.0.1:9000 /a i 1\n00000002.80000000 [::1]:9000 /b f 0.1\n"),
    ("dump_every_type",
     "e93c5a00.80000000 /a ihfdsScmrTFNIbt[i] -5 -9000000000 1.5 1E300 \"a \\\"b\\\"\\n\" \"sym\" '\\x27' "
     "MIDI:00903c7f #ff8000ff True False Nil Infinitum 0x0102 00000001.00000000 [ 7 ]\n"),
    ("dump_tree",
     "00000001.00000000 [ 00000005.00000001\n"
     "00000001.00000000   /a i 1\n"
     "00000001.00000000   [ immediately\n"
     "00000001.00000000     /b s \"deep\"\n"
     "00000001.00000000   ]\n"
     "00000001.00000000 ]\n"),
    ("dump_no_type_tags", "00000001.00000000 /a # no type tags\n00000001.00000000 \"/a b\"\n"),
    ("broken_lines", '/a s "open\n/a s "\\q"\n/a c \'x\n/a ii 1\na i 1\n/a i 1 2\n'),
    ("hex", "2f6100002c690000000000ff\n"),
    ("numbers", "0.5\n86400\n1e-3\n42\n+2.5\n"),
    # fuzz_syntax's finds.
    ("found_control_past_the_cut", "/" + "F" * 60 + "\x1d bC 0x05\n"),
]


def seeds(target):
    if target == "fuzz_datagram":
        return ((name + ".osc", data) for name, data in datagrams())
    if target == "fuzz_match":
        return (("pair_%02d" % index, match_input(pattern, address))
                for index, (pattern, address) in enumerate(MATCH_SEEDS))
    if target == "fuzz_liblo":
        return recipes()
    if target == "fuzz_views":
        return ((name + ".osc", data) for name, data in views_datagrams())
    if target in ("fuzz_stream_size", "fuzz_stream_slip"):
        return stream_seeds(target)
    if target == "fuzz_syntax":
        return ((name + ".txt", text.encode("utf-8")) for name, text in SYNTAX_SEEDS)
    raise SystemExit("make_corpus.py: no seeds for " + target)


# Seeds that this script does not make and must not delete: fuzz_match's
# words_* are inputs of the fuzzer's own finds on words and segments, kept in
# the repository as they are.
KEPT = {"fuzz_match": ("words_",)}


def main():
    targets = sys.argv[1:] or ["fuzz_datagram", "fuzz_match", "fuzz_liblo", "fuzz_views", "fuzz_stream_size",
                               "fuzz_stream_slip", "fuzz_syntax"]
    for target in targets:
        path = os.path.join(HERE, "corpus", target)
        os.makedirs(path, exist_ok=True)
        # Everything this script made before goes; the kept seeds stay.
        for name in os.listdir(path):
            if not name.startswith(KEPT.get(target, ())):
                os.remove(os.path.join(path, name))
        for name, data in seeds(target):
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
