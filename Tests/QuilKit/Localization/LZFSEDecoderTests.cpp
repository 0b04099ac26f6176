/*
 * Tests LZFSEDecoder::decompress against fixture files, hand-checked streams and streams built
 * here field by field. Bytes are built with hex, concatenation and little-endian writers.
 * uncompressedBlock and lzvnBlock wrap a payload in a block header. LZFSEBlock holds the fields of
 * an LZFSE block: encodeV2 writes them, using BitWriter and putFrequency for the frequency codes,
 * encodeV1 writes the older 16-bit layout, and parseV2 reads a v2 block back. tryDecode turns an
 * LZFSEError into an empty optional and checks the output limit, and expectOutcomes runs tables of
 * streams with their expected text or a required refusal. The tests cover every block kind,
 * malformed fields, every truncation, single flipped bits and the output limit.
 */
#include "QuilKit/Localization/LZFSEDecoder.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using quilkit::LZFSEDecoder;
using quilkit::LZFSEError;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reads whitespace-separated hex tokens and keeps the low byte of each. Parsing stops at the first
// token that does not read as hex.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) {
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Takes the left side by value, so chains like a + b + c leave every named operand unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Hashes the whole buffer with OpenSSL's one-shot EVP_Digest and writes each byte high nibble
// first, in lowercase, to match the literal digests in the tests.
std::string sha256(const Bytes& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        constexpr const char* digits = "0123456789abcdef";
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// The directory comes from the QUIL_TEST_FIXTURES_DIR macro, which must be defined when this file
// is compiled.
const std::filesystem::path fixtureDir = std::filesystem::path(QUIL_TEST_FIXTURES_DIR) / "lzfse";

Bytes readFixture(const std::string& name) {
    std::ifstream in(fixtureDir / name, std::ios::binary);
    // A missing file records a failure and yields no bytes. The callers' checks then fail as well
    // instead of reading past the end.
    if (!in) {
        ADD_FAILURE() << "missing fixture " << (fixtureDir / name);
        return {};
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Outcome of one decode: the bytes, or nothing when the decoder refused the stream. Any exception
// other than LZFSEError escapes and fails the test.
std::optional<Bytes> tryDecode(const Bytes& stream, std::size_t limit = LZFSEDecoder::defaultOutputLimit) {
    try {
        Bytes out = LZFSEDecoder::decompress(stream, limit);
        // Every accepted decode must stay within the limit it was given, so each table case also
        // checks the limit.
        EXPECT_LE(out.size(), limit);
        return out;
    } catch (const LZFSEError&) {
        return std::nullopt;
    }
}

const Bytes endMarker = hex("62 76 78 24");

// Writes the block tag, the text length as a 32-bit little-endian count, then the text unchanged.
// For "xyz" the count bytes are 03 00 00 00.
Bytes uncompressedBlock(const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    return hex("62 76 78 2d") +
           Bytes{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                 static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)} +
           bytesOf(text);
}

// Writes the value little-endian: the low byte goes first.
void put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Writes the low half, then the high half, which gives a 64-bit little-endian value.
void put64(Bytes& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// An LZVN block around `instructions`, which should end with the end instruction.
Bytes lzvnBlock(std::uint32_t rawSize, const Bytes& instructions) {
    // After the tag come the decoded size the block claims, then the length of the instruction
    // bytes, so the decoder can check both.
    Bytes out = hex("62 76 78 6e");
    put32(out, rawSize);
    put32(out, static_cast<std::uint32_t>(instructions.size()));
    return out + instructions;
}

const Bytes lzvnEnd = hex("06 00 00 00 00 00 00 00");

// Small streams, one per block kind, with hand-checked outputs.
const Bytes storedAbc = hex("62 76 78 2d 03 00 00 00 61 62 63 62 76 78 24");
const Bytes lzvnHello = hex("62 76 78 6e 1b 00 00 00 17 00 00 00 e7 68 65 6c "
                            "6c 6f 2c 20 38 07 f7 e3 6c 6f 21 06 00 00 00 00 "
                            "00 00 00 62 76 78 24");
const Bytes lzvnAllInstructions = hex("62 76 78 6e 5e 00 00 00 36 00 00 00 e4 61 62 63 "
                                      "64 0e 40 04 65 8e 58 59 f5 a4 4d 00 cf 2a 00 50 "
                                      "51 52 e0 02 30 31 32 33 34 35 36 37 38 39 41 42 "
                                      "43 44 45 46 47 48 f0 04 38 01 06 00 00 00 00 00 "
                                      "00 00 62 76 78 24");
const Bytes zeroBitStream = hex("62 76 78 32 0c 00 00 00 04 00 00 00 00 02 00 70 "
                                "00 00 00 00 00 08 00 70 80 00 00 00 00 00 00 00 "
                                "f0 28 00 00 00 00 00 f0 28 00 00 00 00 3c 3a 00 "
                                "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                "00 00 00 00 00 00 00 00 00 00 00 00 00 00 c0 a3 "
                                "0f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                "00 00 00 00 00 00 00 00 62 76 78 24");
const Bytes lzfseZeros = hex("62 76 78 32 00 10 00 00 04 00 00 00 00 03 00 70 "
                             "00 00 00 00 00 0c 00 50 83 00 00 00 24 90 00 0c "
                             "e7 d7 5c 03 00 00 00 5c 03 00 00 00 c0 4f f0 93 "
                             "7c 0f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                             "00 f0 e8 03 00 00 00 00 00 00 00 00 00 00 00 00 "
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                             "00 00 00 00 00 00 00 00 00 00 00 34 56 ff 3f 62 "
                             "76 78 24");
const Bytes lzfseText = hex("62 76 78 32 86 10 00 00 80 00 c0 04 00 52 00 20 "
                            "49 a7 bc 76 be 5e 00 70 a8 00 00 00 3f 04 80 0c "
                            "7d 11 10 00 01 00 44 80 00 00 00 5f 02 7c 2b 05 "
                            "00 80 42 01 00 00 3e 02 a0 94 02 00 00 00 00 00 "
                            "00 0f 00 00 00 87 00 00 00 00 00 3c 0a 00 00 00 "
                            "c0 c1 e3 f0 38 3c 0e 8f c3 03 f1 40 3c 10 07 07 "
                            "07 00 00 00 00 00 00 00 00 00 70 70 70 70 f0 00 "
                            "1c 1c 1e 1c 1e 1c 1c 1e 1c 3e 04 07 07 87 07 07 "
                            "87 07 07 07 07 07 00 00 00 00 00 00 00 00 00 00 "
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                            "00 00 00 00 00 00 00 00 00 00 00 41 00 30 37 01 "
                            "e0 e1 df ce 2c 22 22 22 33 73 66 66 66 77 d7 cc "
                            "cc cc cc 22 22 22 49 10 11 01 00 76 b9 de 48 37 "
                            "da 53 e2 37 a5 82 4e ed bf 8a ee de 15 8c bd ff "
                            "a6 5f b8 06 e7 be 0f 80 f2 cc e3 cd 49 93 d1 4f "
                            "d7 1a 97 04 00 00 00 00 00 00 00 00 00 00 a0 39 "
                            "c7 39 e7 70 ce 71 9c f3 38 e7 38 e7 dc 9c 73 8e "
                            "73 2e e7 9c cf 39 6e 19 67 23 d6 9e 73 9e f3 3c "
                            "cf b9 e5 fc 67 9e 1d e7 1c e7 39 9e 73 cb 39 00 "
                            "79 f6 dc 22 af 88 53 c6 4f c2 25 e1 22 e1 90 f0 "
                            "47 b8 23 fc 1b e9 f7 de f7 bd 6d 7b 83 1a e0 9a "
                            "42 f9 62 76 78 24");

// Builds 80 lines numbered 0 to 79, the expected output of lzfseText.
std::string lzfseTextOutput() {
    std::string text;
    for (int n = 0; n < 80; ++n) {
        text += "line " + std::to_string(n) + ": the quick brown fox jumps over the lazy dog\n";
    }
    return text;
}

// The fields of an LZFSE block, written out by the two header layouts below. Frequencies are in
// header order: L (20), M (20), D (64), then literals (256).
constexpr std::size_t freqL = 0, freqM = 20, freqD = 40, freqLiteral = 104, frequencyCount = 360;

// Field widths follow encodeV2, which adds 7 to each tail into a 3-bit field, so only tails from
// -7 to 0 fit. The states and literal states are 10-bit fields, so values such as 64 or 256 fit in
// v2, but 1024 only fits in the v1 layout.
struct LZFSEBlock {
    std::uint32_t rawSize = 0;
    std::uint32_t literalCount = 0;
    std::uint32_t matchCount = 0;
    int literalTail = 0;
    int lmdTail = 0;
    std::array<std::uint32_t, 4> literalStates{};
    std::uint32_t lState = 0, mState = 0, dState = 0;
    // All 360 frequencies start at zero, which encodeV2 writes as an empty code area.
    std::vector<std::uint32_t> frequencies = std::vector<std::uint32_t>(frequencyCount);
    Bytes literalPayload;
    Bytes lmdPayload;
};

// Forward, least-significant-bit-first packing of the frequency codes.
class BitWriter {
public:
    // Opens a new zero byte each time the bit count reaches a multiple of 8, then ORs bit i of the
    // code into position bits_ % 8. The first bit written is therefore the lowest bit of the first
    // byte.
    void put(std::uint32_t code, unsigned length) {
        for (unsigned i = 0; i < length; ++i, ++bits_) {
            if (bits_ % 8 == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() |= static_cast<std::uint8_t>(((code >> i) & 1) << (bits_ % 8));
        }
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t bits_ = 0;
};

// Writes a variable-length code. For example, 64 takes the last branch and becomes 15 + ((64 − 24)
// << 4) = 655 in 14 bits. parseV2 reads its four low one bits as the escape and the next 10 bits,
// 40, as 24 + 40.
void putFrequency(BitWriter& writer, std::uint32_t value) {
    static constexpr std::array<std::uint32_t, 8> smallCodes{0, 2, 1, 5, 3, 11, 19, 27};
    static constexpr std::array<unsigned, 8> smallLengths{2, 2, 3, 3, 5, 5, 5, 5};
    // Small values use the table. For example, 2 has code 1 of length 3, read as the bits 1, 0, 0,
    // which parseV2 turns into 2 + 0.
    if (value < 8) {
        writer.put(smallCodes[value], smallLengths[value]);
    } else if (value < 24) {
        writer.put(7 + ((value - 8) << 4), 8);
    } else {
        writer.put(15 + ((value - 24) << 4), 14);
    }
}

// A v2 block; all-zero frequencies give the empty code area (header size 32).
Bytes encodeV2(const LZFSEBlock& b) {
    BitWriter codes;
    // Codes are written only if some frequency is non-zero. Then all 360 are written, so the code
    // area is either empty or complete.
    if (std::any_of(b.frequencies.begin(), b.frequencies.end(), [](std::uint32_t f) { return f != 0; })) {
        for (const std::uint32_t f : b.frequencies) {
            putFrequency(codes, f);
        }
    }
    // Word 0 holds the literal count in bits 0–19, the literal payload size in bits 20–39, the
    // triple count in bits 40–59 and the biased literal tail in bits 60–62.
    const std::uint64_t w0 = b.literalCount | (std::uint64_t{b.literalPayload.size()} << 20) |
                             (std::uint64_t{b.matchCount} << 40) | (std::uint64_t(b.literalTail + 7) << 60);
    // Word 1 holds the four 10-bit literal states in bits 0–39, the LMD payload size in bits 40–59
    // and the biased LMD tail in bits 60–62.
    const std::uint64_t w1 = b.literalStates[0] | (std::uint64_t{b.literalStates[1]} << 10) |
                             (std::uint64_t{b.literalStates[2]} << 20) | (std::uint64_t{b.literalStates[3]} << 30) |
                             (std::uint64_t{b.lmdPayload.size()} << 40) | (std::uint64_t(b.lmdTail + 7) << 60);
    // The low 32 bits hold the header size: the 32-byte fixed part plus the code bytes. The L, M
    // and D states follow in 10-bit fields at bits 32, 42 and 52.
    const std::uint64_t w2 = (32 + codes.bytes().size()) | (std::uint64_t{b.lState} << 32) |
                             (std::uint64_t{b.mState} << 42) | (std::uint64_t{b.dState} << 52);
    // Four tag bytes, four rawSize bytes and three words make the 32-byte fixed part. rawSize
    // therefore starts at offset 4 and word 2 at offset 24, the offsets that patched below edits.
    Bytes out = hex("62 76 78 32");
    put32(out, b.rawSize);
    put64(out, w0);
    put64(out, w1);
    put64(out, w2);
    return out + codes.bytes() + b.literalPayload + b.lmdPayload;
}

// A v1 block: fixed fields and 16-bit frequencies, then two padding bytes (left out on request).
Bytes encodeV1(const LZFSEBlock& b, bool withPadding = true) {
    // Stores every count and size in 32 bits and every state and frequency in 16 bits. These
    // fields can hold values that the v2 bit widths cannot, and the ReadsVersionOneHeaders test
    // relies on that.
    Bytes out = hex("62 76 78 31");
    const auto put16 = [&out](std::uint32_t value) {
        out.push_back(static_cast<std::uint8_t>(value));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    put32(out, b.rawSize);
    // The combined payload size comes first, followed by each count and each payload size.
    put32(out, static_cast<std::uint32_t>(b.literalPayload.size() + b.lmdPayload.size()));
    put32(out, b.literalCount);
    put32(out, b.matchCount);
    put32(out, static_cast<std::uint32_t>(b.literalPayload.size()));
    put32(out, static_cast<std::uint32_t>(b.lmdPayload.size()));
    put32(out, static_cast<std::uint32_t>(b.literalTail));
    for (const std::uint32_t s : b.literalStates) {
        put16(s);
    }
    put32(out, static_cast<std::uint32_t>(b.lmdTail));
    put16(b.lState);
    put16(b.mState);
    put16(b.dState);
    for (const std::uint32_t f : b.frequencies) {
        put16(f);
    }
    if (withPadding) {
        // Writes the two padding bytes; ReadsVersionOneHeaders requires a header written without
        // them to be refused.
        put16(0xA5A5);
    }
    return out + b.literalPayload + b.lmdPayload;
}

// Reads a v2 block back into its fields, decoding the frequency codes bit by bit.
LZFSEBlock parseV2(const Bytes& block) {
    // Reads a 64-bit little-endian word starting at the given byte offset.
    const auto word = [&block](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            value |= std::uint64_t{block[at + i]} << (8 * i);
        }
        return value;
    };
    // Extracts width bits starting at shift.
    const auto bits = [](std::uint64_t w, unsigned shift, unsigned width) {
        return static_cast<std::uint32_t>((w >> shift) & ((std::uint64_t{1} << width) - 1));
    };
    const std::uint64_t w0 = word(8), w1 = word(16), w2 = word(24);
    LZFSEBlock b;
    // rawSize is the upper half of the first word, that is, bytes 4 to 7 after the tag.
    b.rawSize = bits(word(0), 32, 32);
    b.literalCount = bits(w0, 0, 20);
    b.matchCount = bits(w0, 40, 20);
    // Removes the +7 bias that encodeV2 adds.
    b.literalTail = static_cast<int>(bits(w0, 60, 3)) - 7;
    b.lmdTail = static_cast<int>(bits(w1, 60, 3)) - 7;
    for (unsigned i = 0; i < 4; ++i) {
        b.literalStates[i] = bits(w1, 10 * i, 10);
    }
    b.lState = bits(w2, 32, 10);
    b.mState = bits(w2, 42, 10);
    b.dState = bits(w2, 52, 10);
    const std::size_t headerSize = bits(w2, 0, 32);
    // The frequency codes start right after the 32-byte fixed part, at bit 256.
    std::size_t position = 8 * 32;
    // Reads bits least significant first, in the same order BitWriter writes them.
    const auto next = [&](unsigned count) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++position) {
            value |= ((block[position / 8] >> (position % 8)) & 1u) << i;
        }
        return value;
    };
    // Decodes the prefix code that putFrequency writes: 0 then 1 bit gives 0–1; 10 then 1 bit
    // gives 2–3; 110 then 2 bits gives 4–7; 1110 then 4 bits gives 8–23; 1111 then 10 bits gives
    // 24 and up.
    for (std::uint32_t& f : b.frequencies) {
        if (next(1) == 0) {
            f = next(1);
        } else if (next(1) == 0) {
            f = 2 + next(1);
        } else if (next(1) == 0) {
            f = 4 + next(2);
        } else if (next(1) == 0) {
            f = 8 + next(4);
        } else {
            f = 24 + next(10);
        }
    }
    // The literal payload starts right after the header, at headerSize bytes, and the LMD payload
    // follows it directly.
    const std::size_t literalSize = bits(w0, 20, 20), lmdSize = bits(w1, 40, 20);
    b.literalPayload.assign(block.begin() + headerSize, block.begin() + headerSize + literalSize);
    b.lmdPayload.assign(block.begin() + headerSize + literalSize, block.begin() + headerSize + literalSize + lmdSize);
    return b;
}

// A block whose four tables each give every state to one symbol, so that no value costs a bit: each
// triple is (L symbol, M symbol, D symbol) and every literal is `literal`.
LZFSEBlock singleSymbolBlock(unsigned l, unsigned m, unsigned d, char literal, std::uint32_t matchCount,
                             std::uint32_t rawSize) {
    // Gives each table a single symbol holding all of its states: 64 for L and M, 256 for D and
    // 1024 for literals, the table sizes the limit tests check against. No value then needs a bit
    // from the payloads.
    LZFSEBlock b;
    b.rawSize = rawSize;
    b.literalCount = 4;
    b.matchCount = matchCount;
    b.frequencies[freqL + l] = 64;
    b.frequencies[freqM + m] = 64;
    b.frequencies[freqD + d] = 256;
    b.frequencies[freqLiteral + static_cast<unsigned char>(literal)] = 1024;
    b.lmdPayload = Bytes(8, 0);
    return b;
}

// Twice (L 2, M 4, D 1) over the literals "AAAA": the block of zeroBitStream.
LZFSEBlock zeroBitBlock() {
    // Each triple emits 2 literals, then copies 4 bytes from distance 1, giving 6 A's. Two triples
    // give the 12 bytes of rawSize and use all 4 literals.
    return singleSymbolBlock(2, 4, 1, 'A', 2, 12);
}

struct StreamCase {
    std::string name;
    Bytes stream;
    std::optional<std::string> expected; // nothing: the stream must be refused
};

// Runs a table of streams: a row with text must decode to exactly that text, and a row without
// text must be refused.
void expectOutcomes(const std::vector<StreamCase>& cases) {
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> out = tryDecode(c.stream);
        if (c.expected) {
            if (!out) {
                ADD_FAILURE() << "refused";
                continue;
            }
            EXPECT_EQ(asText(*out), *c.expected);
        } else {
            // gtest builds the message only when the check fails, that is, only when out holds
            // bytes.
            EXPECT_FALSE(out) << "accepted, " << out->size() << " bytes";
        }
    }
}

} // namespace

TEST(LZFSEDecoder, DecodesTheCatalogFixtures) {
    // Each compressed fixture must decode byte for byte to the file of the same name without the
    // .lzfse suffix.
    for (const std::string name : {"stored-block.json", "de-small.json", "de-pack.json"}) {
        SCOPED_TRACE(name);
        const Bytes expected = readFixture(name);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(LZFSEDecoder::decompress(readFixture(name + ".lzfse")), expected);
    }
}

TEST(LZFSEDecoder, DecodesALargeCatalogSplitIntoManyBlocks) {
    // Later blocks of this stream copy from output that earlier blocks produced.
    const Bytes out = LZFSEDecoder::decompress(readFixture("tr-large.json.lzfse"));
    // The size and digest stand in for a multi-megabyte expected file.
    EXPECT_EQ(out.size(), 4362369u);
    EXPECT_EQ(sha256(out), "e6b0955cea9aa8cabb31a5dca99b617093a68366ad5a9bc1f0839ff8df2b5adc");
}

TEST(LZFSEDecoder, DecodesEveryBlockKind) {
    const std::string d = "abcdebcdXYcdXYcdXYcabcdebcdXYcdXYcdXYcaPQRabcd0123456789ABCDEFGHdebcdXYcdXYcdXYcaPQR"
                          "RRRRRRRRRR";
    // Emits one literal B, then copies 4 bytes from distance 3. After the first block's twelve
    // A's, that adds "B" then "AABA", 17 bytes in all.
    LZFSEBlock second = singleSymbolBlock(1, 4, 3, 'B', 1, 5);
    // "mixed kinds" drops the last four bytes of lzvnHello, which equal endMarker, so that stream
    // runs on into the blocks of zeroBitStream. The "earlier block" rows check that matches may
    // copy from output that a previous block produced.
    expectOutcomes({
        {"uncompressed", storedAbc, "abc"},
        {"empty uncompressed block", hex("62 76 78 2d 00 00 00 00 62 76 78 24"), ""},
        {"end marker alone", endMarker, ""},
        {"bytes after the end marker are ignored", storedAbc + hex("7a 7a 7a 7a"), "abc"},
        {"lzvn", lzvnHello, "hello, hello, hello, hello!"},
        {"lzvn, every instruction class", lzvnAllInstructions, d},
        {"lzfse v2, zero-bit tables", zeroBitStream, "AAAAAAAAAAAA"},
        {"lzfse v2, 4096 zeros", lzfseZeros, std::string(4096, '\0')},
        {"lzfse v2, text", lzfseText, lzfseTextOutput()},
        {"lzfse match reaching into an earlier block", encodeV2(zeroBitBlock()) + encodeV2(second) + endMarker,
         "AAAAAAAAAAAABAABA"},
        {"lzvn match reaching into an earlier block",
         uncompressedBlock("xyz") + lzvnBlock(4, hex("08 03") + lzvnEnd) + endMarker, "xyzxyzx"},
        {"mixed kinds", Bytes(lzvnHello.begin(), lzvnHello.end() - 4) + zeroBitStream,
         "hello, hello, hello, hello!AAAAAAAAAAAA"},
    });
    // Pins the same output by digest as well, so a change to d cannot also hide a change in the
    // decoder.
    EXPECT_EQ(sha256(tryDecode(lzvnAllInstructions).value()),
              "15c801580156cff951f50c0d2e756b5316a5348773db0bf1b817dcb07acda388");
}

TEST(LZFSEDecoder, RefusesEmptyAndUnterminatedInput) {
    expectOutcomes({
        {"no bytes", {}, std::nullopt},
        {"half an end marker", hex("62 76 78"), std::nullopt},
        {"no end marker", Bytes(storedAbc.begin(), storedAbc.end() - 4), std::nullopt},
        {"unknown block type", hex("62 76 78 33 00 00 00 00 62 76 78 24"), std::nullopt},
        {"uncompressed block longer than the input", hex("62 76 78 2d 05 00 00 00 61 62 63 62 76 78 24"), std::nullopt},
    });
    const Bytes catalog = readFixture("de-pack.json.lzfse");
    // The real catalog minus its last four bytes, which hold the end marker, must be refused just
    // like the small streams.
    EXPECT_FALSE(tryDecode(Bytes(catalog.begin(), catalog.end() - 4))) << "catalog without its end marker";
}

TEST(LZFSEDecoder, ChecksLZVNBlocks) {
    // Wraps one LZVN block and the end marker. rawSize is the decoded length that the block
    // claims.
    const auto stream = [](std::uint32_t rawSize, const Bytes& instructions) {
        return lzvnBlock(rawSize, instructions) + endMarker;
    };
    std::vector<StreamCase> cases{
        {"distance past the start", stream(5, hex("e1 61 08 02") + lzvnEnd), std::nullopt},
        {"distance 0", stream(5, hex("e1 61 08 00") + lzvnEnd), std::nullopt},
        {"repeat match before any distance", stream(4, hex("e1 61 f3") + lzvnEnd), std::nullopt},
        // The repeat distance resets with each block.
        {"repeat match in a second block",
         lzvnBlock(4, hex("e1 61 08 01") + lzvnEnd) + lzvnBlock(3, hex("f3") + lzvnEnd) + endMarker, std::nullopt},
        {"raw size too large", stream(4, hex("e3 61 62 63") + lzvnEnd), std::nullopt},
        {"raw size too small", stream(2, hex("e3 61 62 63") + lzvnEnd), std::nullopt},
        {"byte after the end instruction", stream(3, hex("e3 61 62 63") + lzvnEnd + hex("00")), std::nullopt},
        {"end instruction cut short", stream(3, hex("e3 61 62 63 06 00 00 00 00 00 00")), std::nullopt},
        {"no end instruction", stream(3, hex("e3 61 62 63")), std::nullopt},
        {"empty block", stream(0, lzvnEnd), std::nullopt},
        {"literals past the payload", stream(3, hex("e5 61 62 63") + lzvnEnd), std::nullopt},
        {"operands past the payload", stream(3, hex("e3 61 62 63 a0 00")), std::nullopt},
        {"payload longer than the input", hex("62 76 78 6e 03 00 00 00 40 00 00 00 e3 61 62 63") + lzvnEnd,
         std::nullopt},
        {"end instruction with a non-zero tail", stream(3, hex("e3 61 62 63 06 01 02 03 04 05 06 07")), "abc"},
        {"no-op before the end", stream(3, hex("e3 61 62 63 0e") + lzvnEnd), "abc"},
        // Distance 2 under lengths 10 and 38: the copy must repeat the pattern, not move a block.
        {"overlapping matches", stream(50, hex("e2 61 62 38 02 f0 16") + lzvnEnd),
         [] {
             std::string text;
             for (int i = 0; i < 25; ++i) {
                 text += "ab";
             }
             return text;
         }()},
    };
    // Puts each listed byte as the instruction after a single literal. Every one of them must be
    // refused.
    for (const unsigned op : {0x1e, 0x26, 0x2e, 0x36, 0x3e, 0x70, 0x7f, 0xd0, 0xdf}) {
        cases.push_back({"undefined opcode " + std::to_string(op),
                         stream(1, hex("e1 61") + Bytes{static_cast<std::uint8_t>(op)} + lzvnEnd), std::nullopt});
    }
    expectOutcomes(cases);
}

TEST(LZFSEDecoder, BlockWriterReproducesKnownStreams) {
    // Guards the block writer the other tests build their cases with.
    EXPECT_EQ(encodeV2(zeroBitBlock()) + endMarker, zeroBitStream);
    // Drops the end marker, then parses and re-encodes the block. Getting identical bytes back
    // shows that parseV2 and encodeV2 agree on every field and frequency code.
    const Bytes textBlock(lzfseText.begin(), lzfseText.end() - 4);
    EXPECT_EQ(encodeV2(parseV2(textBlock)), textBlock);
}

TEST(LZFSEDecoder, ChecksLZFSEBlocks) {
    const auto stream = [](const LZFSEBlock& block) { return encodeV2(block) + endMarker; };
    const auto withZeroBitBlock = [](auto change) {
        LZFSEBlock block = zeroBitBlock();
        change(block);
        return encodeV2(block) + endMarker;
    };
    // Copies zeroBitStream and overwrites one byte. Offset 24 is the low byte of the header size
    // and offset 4 the low byte of rawSize, as in encodeV2's layout.
    const auto patched = [](std::size_t at, std::uint8_t value) {
        Bytes copy = zeroBitStream;
        copy[at] = value;
        return copy;
    };
    // D symbol 0 in a block that follows zeroBitBlock, so its first triple repeats a distance
    // before any was set in that block.
    LZFSEBlock repeatFirst = singleSymbolBlock(1, 4, 0, 'B', 1, 5);
    // All frequencies are zero, so the block has no code area and no usable tables.
    LZFSEBlock noTables;
    noTables.literalCount = 0;
    noTables.matchCount = 0;
    LZFSEBlock noTablesWithTriples = noTables;
    noTablesWithTriples.matchCount = 1;
    noTablesWithTriples.lmdPayload = Bytes(8, 0);
    // A and B each own half of the 1024 literal states, so every literal now needs a bit, but the
    // literal payload is empty.
    LZFSEBlock literalsNeedBits = zeroBitBlock();
    literalsNeedBits.frequencies[freqLiteral + 'A'] = 512;
    literalsNeedBits.frequencies[freqLiteral + 'B'] = 512;

    expectOutcomes({
        {"distance past the start", withZeroBitBlock([](LZFSEBlock& b) {
             // With every D state on symbol 3, the first copy reaches 3 bytes back when only its 2
             // literals have been written.
             b.frequencies[freqD + 1] = 0;
             b.frequencies[freqD + 3] = 256;
         }),
         std::nullopt},
        {"first triple repeats the distance", withZeroBitBlock([](LZFSEBlock& b) {
             // Moving every D state to symbol 0 makes the first triple repeat a distance that was
             // never set.
             b.frequencies[freqD + 1] = 0;
             b.frequencies[freqD + 0] = 256;
         }),
         std::nullopt},
        {"second block starts with a repeat", encodeV2(zeroBitBlock()) + stream(repeatFirst), std::nullopt},
        {"more literals used than decoded", withZeroBitBlock([](LZFSEBlock& b) {
             // Moving every L state to symbol 15 makes the triples ask for more literals than
             // literalCount provides.
             b.frequencies[freqL + 2] = 0;
             b.frequencies[freqL + 15] = 64;
         }),
         std::nullopt},
        {"10 001 triples", withZeroBitBlock([](LZFSEBlock& b) { b.matchCount = 10001; }), std::nullopt},
        {"40 004 literals", withZeroBitBlock([](LZFSEBlock& b) { b.literalCount = 40004; }), std::nullopt},
        {"L state outside its table", withZeroBitBlock([](LZFSEBlock& b) { b.lState = 64; }), std::nullopt},
        {"M state outside its table", withZeroBitBlock([](LZFSEBlock& b) { b.mState = 64; }), std::nullopt},
        {"D state outside its table", withZeroBitBlock([](LZFSEBlock& b) { b.dState = 256; }), std::nullopt},
        {"L frequencies above 64", withZeroBitBlock([](LZFSEBlock& b) { b.frequencies[freqL + 2] = 65; }),
         std::nullopt},
        {"literal frequencies above 1024",
         withZeroBitBlock([](LZFSEBlock& b) { b.frequencies[freqLiteral + 'A'] = 1025; }), std::nullopt},
        {"header size one byte long", patched(24, 0x81), std::nullopt},
        {"header size one byte short", patched(24, 0x7f), std::nullopt},
        {"header size below its fixed part", patched(24, 0x1f), std::nullopt},
        {"header size 0", patched(24, 0x00), std::nullopt},
        {"non-zero padding bit", withZeroBitBlock([](LZFSEBlock& b) {
             // Sets the top bit of the last LMD byte while the tail of -1 marks that bit as
             // padding.
             b.lmdPayload = hex("00 00 00 00 00 00 00 80");
             b.lmdTail = -1;
         }),
         std::nullopt},
        {"empty payload with padding bits", withZeroBitBlock([](LZFSEBlock& b) { b.literalTail = -1; }), std::nullopt},
        {"literal payload out of bits", stream(literalsNeedBits), std::nullopt},
        {"no tables but a triple", stream(noTablesWithTriples), std::nullopt},
        {"no tables and no triples", stream(noTables), ""},
        // Unowned states decode as symbol 0, like a zero-filled table.
        {"frequency sum below the table size", withZeroBitBlock([](LZFSEBlock& b) { b.frequencies[freqL + 2] = 63; }),
         "AAAAAAAAAAAA"},
        {"raw size field disagreeing with the triples", patched(4, 99), "AAAAAAAAAAAA"},
        {"a triple copying literals only", withZeroBitBlock([](LZFSEBlock& b) {
             // With every M state on symbol 0, the triples copy nothing, so only their 2 + 2
             // literals come out.
             b.frequencies[freqM + 4] = 0;
             b.frequencies[freqM + 0] = 64;
         }),
         "AAAA"},
    });
}

TEST(LZFSEDecoder, ReadsVersionOneHeaders) {
    // Takes the fields of a real v2 block, so the v1 cases reuse a table set that is known to
    // decode.
    const LZFSEBlock text = parseV2(Bytes(lzfseText.begin(), lzfseText.end() - 4));
    // Applies one edit to a copy of the text block, then writes it in the v1 layout followed by
    // the end marker.
    const auto v1 = [&text](auto change, bool withPadding = true) {
        LZFSEBlock block = text;
        change(block);
        return encodeV1(block, withPadding) + endMarker;
    };
    const auto same = [](LZFSEBlock&) {};
    expectOutcomes({
        {"text", v1(same), lzfseTextOutput()},
        {"zero-bit tables", encodeV1(zeroBitBlock()) + endMarker, "AAAAAAAAAAAA"},
        {"header without its padding bytes", v1(same, false), std::nullopt},
        // The 16-bit fields of this layout can hold states the tables do not have.
        {"literal state 1024", v1([](LZFSEBlock& b) { b.literalStates[2] = 1024; }), std::nullopt},
        {"L state 64", v1([](LZFSEBlock& b) { b.lState = 64; }), std::nullopt},
        {"D state 256", v1([](LZFSEBlock& b) { b.dState = 256; }), std::nullopt},
        {"literal tail -8", v1([](LZFSEBlock& b) { b.literalTail = -8; }), std::nullopt},
        {"LMD tail +1", v1([](LZFSEBlock& b) { b.lmdTail = 1; }), std::nullopt},
        {"D frequencies above 256", v1([](LZFSEBlock& b) { b.frequencies[freqD + 63] += 300; }), std::nullopt},
    });
}

TEST(LZFSEDecoder, RefusesEveryTruncation) {
    // Each stream must decode whole first. Every shorter prefix, down to no bytes at all, must
    // then be refused.
    std::vector<std::pair<std::string, Bytes>> streams{
        {"stored", storedAbc},       {"lzvn", lzvnHello},         {"lzvn every class", lzvnAllInstructions},
        {"zero-bit", zeroBitStream}, {"lzfse zeros", lzfseZeros}, {"lzfse text", lzfseText}};
    for (const std::string name : {"stored-block.json.lzfse", "de-small.json.lzfse", "de-pack.json.lzfse"}) {
        streams.emplace_back(name, readFixture(name));
    }
    for (const auto& [name, stream] : streams) {
        ASSERT_TRUE(tryDecode(stream)) << name;
        for (std::size_t length = 0; length < stream.size(); ++length) {
            if (tryDecode(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)))) {
                ADD_FAILURE() << name << " cut to " << length << " bytes was accepted";
            }
        }
    }
}

TEST(LZFSEDecoder, SurvivesFlippedBits) {
    // A flipped bit may still give a valid stream (a literal byte, the informative raw size), but it
    // must never get past the decoder's checks into a crash, a stray read or an overlong output.
    std::vector<std::pair<std::string, Bytes>> streams{
        {"lzvn", lzvnHello},         {"lzvn every class", lzvnAllInstructions},
        {"zero-bit", zeroBitStream}, {"lzfse zeros", lzfseZeros},
        {"lzfse text", lzfseText},   {"de-small", readFixture("de-small.json.lzfse")}};
    // Of the larger catalog only the header, the tables and the first payload bytes: flipping every
    // bit of it would take long.
    streams.emplace_back("de-pack head", readFixture("de-pack.json.lzfse"));
    // A 1 MiB limit stops a flipped length field from making a decode slow or huge.
    constexpr std::size_t limit = 1u << 20;
    for (const auto& [name, stream] : streams) {
        // Only the first 768 bytes of the larger catalog are flipped. Every bit of every other
        // stream is flipped.
        const std::size_t span = name == "de-pack head" ? std::min<std::size_t>(stream.size(), 768) : stream.size();
        std::size_t refused = 0;
        for (std::size_t bit = 0; bit < 8 * span; ++bit) {
            Bytes copy = stream;
            // Flips exactly one bit in a fresh copy, so each trial differs from the valid stream
            // in one place.
            copy[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            if (!tryDecode(copy, limit)) {
                ++refused;
            }
        }
        // At least one flip must be refused, which shows that the checks are reached. A crash
        // would abort the run instead of failing this count.
        EXPECT_GT(refused, 0u) << name;
    }
}

TEST(LZFSEDecoder, StopsAtTheOutputLimit) {
    struct Case {
        std::string name;
        Bytes stream;
    };
    // 10 000 zero-bit triples, each repeating the byte before it 15 times.
    const LZFSEBlock longMatches = singleSymbolBlock(0, 15, 1, 'A', 10000, 150000);
    std::vector<Case> cases{
        {"uncompressed", readFixture("stored-block.json.lzfse")},
        {"lzvn", readFixture("de-small.json.lzfse")},
        {"lzfse", readFixture("de-pack.json.lzfse")},
        {"zero-bit lzfse block", uncompressedBlock("A") + encodeV2(longMatches) + endMarker},
        {"two blocks", encodeV2(zeroBitBlock()) + encodeV2(singleSymbolBlock(1, 4, 3, 'B', 1, 5)) + endMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> full = tryDecode(c.stream);
        ASSERT_TRUE(full);
        ASSERT_FALSE(full->empty());
        // A limit equal to the full size gives the same bytes, while one byte less is refused. A
        // limit of 0 is refused too, because every case here decodes to something.
        EXPECT_EQ(tryDecode(c.stream, full->size()), full);
        EXPECT_FALSE(tryDecode(c.stream, full->size() - 1));
        EXPECT_FALSE(tryDecode(c.stream, 0));
    }
    // A tiny block that claims four gigabytes is refused before any work, whatever its payload.
    EXPECT_FALSE(tryDecode(lzvnBlock(0xFFFFFFFF, hex("e1 61") + lzvnEnd) + endMarker));
    // A stream with no blocks decodes to nothing, so even a limit of 0 accepts it.
    EXPECT_EQ(tryDecode(endMarker, 0), Bytes{});
}
