#include "QuilKit/Localization/LZFSEDecoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace quilkit {
namespace {

// Every block, and the end marker, opens with one of these words ("bvx$", "bvx-", ...).
constexpr std::uint32_t endOfStreamMagic = 0x24787662;
constexpr std::uint32_t uncompressedMagic = 0x2D787662;
constexpr std::uint32_t lzvnMagic = 0x6E787662;
constexpr std::uint32_t lzfseV1Magic = 0x31787662;
constexpr std::uint32_t lzfseV2Magic = 0x32787662;

constexpr std::size_t uncompressedHeaderSize = 8;
constexpr std::size_t lzvnHeaderSize = 12;
constexpr std::size_t lzfseV1HeaderSize = 772;
constexpr std::size_t lzfseV2FixedHeaderSize = 32;

// One LZFSE block holds at most this many literals and (L, M, D) triples; 40 000 is a multiple of
// four, so the literal buffer never needs room for the group-of-four rounding.
constexpr std::uint32_t maxLiteralCount = 40000;
constexpr std::uint32_t maxMatchCount = 10000;
constexpr std::uint32_t maxMatchLength = 2359;

// The best an LZVN payload can do is a 2-byte long repeat match yielding 271 bytes; used only to keep
// a lying block header from reserving memory that its payload could never fill.
constexpr std::uint64_t maxLZVNExpansion = 136;

// The four entropy-coded alphabets and the size of their state tables.
constexpr unsigned literalSymbols = 256, lSymbols = 20, mSymbols = 20, dSymbols = 64;
constexpr unsigned literalLogStates = 10, lLogStates = 6, mLogStates = 6, dLogStates = 8;
constexpr unsigned frequencyCount = lSymbols + mSymbols + dSymbols + literalSymbols;

[[noreturn]] void corrupt(std::string_view reason) {
    throw LZFSEError(fmt::format("The compressed data is corrupt: {}.", reason));
}

std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint16_t load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap64(value);
    }
    return value;
}

// The decoded bytes, grown in whole runs (never byte by byte) and never past the caller's limit.
class OutputBuffer {
public:
    OutputBuffer(std::size_t limit, std::size_t expectedSize) : limit_(limit) {
        bytes_.reserve(std::min(expectedSize, limit));
    }

    std::size_t size() const { return bytes_.size(); }

    void requireRoom(std::uint64_t count) const {
        if (count > limit_ - bytes_.size()) {
            throw LZFSEError(fmt::format("The compressed data expands to more than {} bytes.", limit_));
        }
    }

    void appendLiterals(const std::uint8_t* source, std::size_t count) {
        if (count != 0) {
            std::memcpy(extend(count), source, count);
        }
    }

    // Appends `length` bytes copied from `distance` bytes back, as a forward byte-by-byte copy would:
    // a distance shorter than the length repeats the last `distance` bytes. The caller has checked
    // 1 <= distance <= size().
    void appendMatch(std::size_t distance, std::size_t length) {
        assert(distance >= 1 && distance <= bytes_.size());
        if (length == 0) {
            return;
        }
        std::uint8_t* destination = extend(length);
        const std::uint8_t* source = destination - distance;
        if (distance >= length) {
            std::memcpy(destination, source, length);
        } else if (distance == 1) {
            std::memset(destination, *source, length);
        } else {
            // Whole periods already written extend the pattern, so each copy may double in size
            // while source and destination stay disjoint.
            std::size_t done = 0;
            while (done < length) {
                const std::size_t chunk = std::min(length - done, done + distance);
                std::memcpy(destination + done, source, chunk);
                done += chunk;
            }
        }
    }

    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::uint8_t* extend(std::size_t count) {
        requireRoom(count);
        grow(count);
        const std::size_t oldSize = bytes_.size();
        bytes_.resize(oldSize + count);
        return bytes_.data() + oldSize;
    }

    void grow(std::size_t count) {
        const std::size_t needed = bytes_.size() + count;
        if (needed > bytes_.capacity()) {
            bytes_.reserve(std::min(limit_, std::max(needed, 2 * bytes_.capacity())));
        }
    }

    std::size_t limit_;
    std::vector<std::uint8_t> bytes_;
};

// An entropy-coded payload, read from its last bit towards its first. Only the payload's own bytes
// are ever loaded; a read that would need bits before its start is corrupt.
class BackwardBitReader {
public:
    // `tail` (-7...0) tells how many high bits of the last byte are padding; they must be zero.
    BackwardBitReader(std::span<const std::uint8_t> payload, int tail) : payload_(payload) {
        if (payload.empty()) {
            if (tail != 0) {
                corrupt("an empty payload declares padding bits");
            }
            return;
        }
        if (tail < 0 && (payload.back() >> (8 + tail)) != 0) {
            corrupt("the padding bits of a payload are not zero");
        }
        bitsLeft_ = 8 * payload.size() - static_cast<std::size_t>(-tail);
    }

    // The next `count` (at most 56) bits, the one written last as the most significant.
    std::uint64_t read(unsigned count) {
        if (count == 0) {
            return 0;
        }
        if (count > bitsLeft_) {
            corrupt("a payload runs out of bits");
        }
        bitsLeft_ -= count;
        return (window(bitsLeft_ >> 3) >> (bitsLeft_ & 7)) & ((std::uint64_t{1} << count) - 1);
    }

private:
    // Eight bytes from `index` as one little-endian word, zeros past the end of the payload.
    std::uint64_t window(std::size_t index) const {
        if (payload_.size() - index >= 8) {
            return load64(payload_.data() + index);
        }
        std::uint64_t value = 0;
        for (std::size_t i = payload_.size(); i > index; --i) {
            value = (value << 8) | payload_[i - 1];
        }
        return value;
    }

    std::span<const std::uint8_t> payload_;
    std::size_t bitsLeft_ = 0;
};

struct LiteralEntry {
    std::uint16_t nextBase = 0;
    std::uint8_t stateBits = 0;
    std::uint8_t symbol = 0;
};

// An L, M or D state: the state bits and the symbol's extra bits are read together, state bits high.
struct ValueEntry {
    std::uint32_t valueBase = 0;
    std::uint16_t nextBase = 0;
    std::uint8_t stateBits = 0;
    std::uint8_t extraBits = 0;
};

struct ValueCode {
    std::uint8_t extraBits;
    std::uint32_t base;
};

constexpr std::array<ValueCode, lSymbols> lCodes{{{0, 0},  {0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5},  {0, 6},
                                                  {0, 7},  {0, 8},  {0, 9},  {0, 10}, {0, 11}, {0, 12}, {0, 13},
                                                  {0, 14}, {0, 15}, {2, 16}, {3, 20}, {5, 28}, {8, 60}}};

constexpr std::array<ValueCode, mSymbols> mCodes{{{0, 0},  {0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5},   {0, 6},
                                                  {0, 7},  {0, 8},  {0, 9},  {0, 10}, {0, 11}, {0, 12},  {0, 13},
                                                  {0, 14}, {0, 15}, {3, 16}, {5, 24}, {8, 56}, {11, 312}}};

// Distance symbol s carries s / 4 extra bits; each base follows the previous symbol's whole range.
constexpr std::array<ValueCode, dSymbols> dCodes = [] {
    std::array<ValueCode, dSymbols> codes{};
    std::uint32_t base = 0;
    for (unsigned s = 0; s < dSymbols; ++s) {
        codes[s] = {static_cast<std::uint8_t>(s >> 2), base};
        base += std::uint32_t{1} << (s >> 2);
    }
    return codes;
}();
static_assert(dCodes[63].base == 229372 && dCodes[63].base + (1u << 15) - 1 == 262139);

// Spreads 2^logStates states over the symbols in contiguous runs. A sum above the table size is
// corrupt; states past a smaller sum belong to no symbol and keep the all-zero entry, as a zero-filled
// table would.
template <typename Entry, typename Fill>
void buildTable(std::span<Entry> table, unsigned logStates, std::span<const std::uint16_t> frequencies, Fill fill) {
    const std::uint32_t stateCount = std::uint32_t{1} << logStates;
    std::uint32_t sum = 0;
    for (const std::uint16_t f : frequencies) {
        sum += f;
    }
    if (sum > stateCount) {
        corrupt("a frequency table covers more states than it has");
    }
    std::fill(table.begin(), table.end(), Entry{});
    std::uint32_t state = 0;
    for (std::size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
        const std::uint32_t f = frequencies[symbol];
        if (f == 0) {
            continue;
        }
        const unsigned k = logStates + 1 - static_cast<unsigned>(std::bit_width(f));
        const std::uint32_t wide = (2 * stateCount >> k) - f;
        for (std::uint32_t j = 0; j < f; ++j, ++state) {
            if (j < wide) {
                fill(table[state], symbol, k, ((f + j) << k) - stateCount);
            } else {
                fill(table[state], symbol, k - 1, (j - wide) << (k - 1));
            }
        }
    }
}

void buildLiteralTable(std::span<LiteralEntry> table, std::span<const std::uint16_t> frequencies) {
    buildTable(table, literalLogStates, frequencies,
               [](LiteralEntry& e, std::size_t symbol, unsigned bits, std::uint32_t nextBase) {
                   e = {static_cast<std::uint16_t>(nextBase), static_cast<std::uint8_t>(bits),
                        static_cast<std::uint8_t>(symbol)};
               });
}

void buildValueTable(std::span<ValueEntry> table, unsigned logStates, std::span<const std::uint16_t> frequencies,
                     std::span<const ValueCode> codes) {
    buildTable(table, logStates, frequencies,
               [codes](ValueEntry& e, std::size_t symbol, unsigned bits, std::uint32_t nextBase) {
                   e = {codes[symbol].base, static_cast<std::uint16_t>(nextBase), static_cast<std::uint8_t>(bits),
                        codes[symbol].extraBits};
               });
}

// One L, M or D value; `state` stays within its table by construction of the table.
std::uint32_t decodeValue(std::span<const ValueEntry> table, std::uint32_t& state, BackwardBitReader& reader) {
    assert(state < table.size());
    const ValueEntry& e = table[state];
    const std::uint64_t bits = reader.read(e.stateBits + e.extraBits);
    state = e.nextBase + static_cast<std::uint32_t>(bits >> e.extraBits);
    return e.valueBase + static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << e.extraBits) - 1));
}

// Everything a v1 or v2 header says about an LZFSE block, before it is checked.
struct LZFSEBlockHeader {
    std::uint64_t headerSize = 0;
    std::uint32_t literalCount = 0;
    std::uint32_t matchCount = 0;
    std::uint32_t literalPayloadSize = 0;
    std::uint32_t lmdPayloadSize = 0;
    std::int64_t literalTail = 0;
    std::int64_t lmdTail = 0;
    std::array<std::uint32_t, 4> literalStates{};
    std::uint32_t lState = 0;
    std::uint32_t mState = 0;
    std::uint32_t dState = 0;
    // L, M, D, then literal frequencies.
    std::array<std::uint16_t, frequencyCount> frequencies{};
};

LZFSEBlockHeader readV1Header(std::span<const std::uint8_t> block) {
    if (block.size() < lzfseV1HeaderSize) {
        corrupt("an LZFSE block header is cut short");
    }
    const std::uint8_t* p = block.data();
    LZFSEBlockHeader h;
    h.headerSize = lzfseV1HeaderSize;
    h.literalCount = load32(p + 12);
    h.matchCount = load32(p + 16);
    h.literalPayloadSize = load32(p + 20);
    h.lmdPayloadSize = load32(p + 24);
    h.literalTail = static_cast<std::int32_t>(load32(p + 28));
    for (std::size_t i = 0; i < 4; ++i) {
        h.literalStates[i] = load16(p + 32 + 2 * i);
    }
    h.lmdTail = static_cast<std::int32_t>(load32(p + 40));
    h.lState = load16(p + 44);
    h.mState = load16(p + 46);
    h.dState = load16(p + 48);
    for (std::size_t i = 0; i < frequencyCount; ++i) {
        h.frequencies[i] = load16(p + 50 + 2 * i);
    }
    return h;
}

// The v2 frequency area: 360 prefix codes packed forwards, least significant bit first. It must end
// in the byte holding the last code's final bit.
void readFrequencyCodes(std::span<const std::uint8_t> area, std::span<std::uint16_t> frequencies) {
    if (area.empty()) {
        std::fill(frequencies.begin(), frequencies.end(), std::uint16_t{0});
        return;
    }
    const std::size_t totalBits = 8 * area.size();
    std::size_t position = 0;
    for (std::uint16_t& frequency : frequencies) {
        // The longest code is 14 bits, so three bytes always hold it; bits past the area read as zero
        // and can only make a code look shorter, which the length check below still catches.
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 3 && position / 8 + i < area.size(); ++i) {
            bits |= std::uint32_t{area[position / 8 + i]} << (8 * i);
        }
        bits >>= position % 8;
        unsigned length;
        if ((bits & 1) == 0) {
            length = 2;
            frequency = static_cast<std::uint16_t>((bits >> 1) & 1);
        } else if ((bits & 2) == 0) {
            length = 3;
            frequency = static_cast<std::uint16_t>(2 + ((bits >> 2) & 1));
        } else if ((bits & 4) == 0) {
            length = 5;
            frequency = static_cast<std::uint16_t>(4 + ((bits >> 3) & 3));
        } else if ((bits & 8) == 0) {
            length = 8;
            frequency = static_cast<std::uint16_t>(8 + ((bits >> 4) & 0xF));
        } else {
            length = 14;
            frequency = static_cast<std::uint16_t>(24 + ((bits >> 4) & 0x3FF));
        }
        if (length > totalBits - position) {
            corrupt("the frequency tables run past their header");
        }
        position += length;
    }
    if (totalBits - position >= 8) {
        corrupt("the frequency tables leave unused header bytes");
    }
}

LZFSEBlockHeader readV2Header(std::span<const std::uint8_t> block) {
    if (block.size() < lzfseV2FixedHeaderSize) {
        corrupt("an LZFSE block header is cut short");
    }
    const std::uint64_t w0 = load64(block.data() + 8);
    const std::uint64_t w1 = load64(block.data() + 16);
    const std::uint64_t w2 = load64(block.data() + 24);
    const auto field = [](std::uint64_t word, unsigned shift, unsigned width) {
        return static_cast<std::uint32_t>((word >> shift) & ((std::uint64_t{1} << width) - 1));
    };
    LZFSEBlockHeader h;
    h.literalCount = field(w0, 0, 20);
    h.literalPayloadSize = field(w0, 20, 20);
    h.matchCount = field(w0, 40, 20);
    h.literalTail = static_cast<std::int64_t>(field(w0, 60, 3)) - 7;
    for (unsigned i = 0; i < 4; ++i) {
        h.literalStates[i] = field(w1, 10 * i, 10);
    }
    h.lmdPayloadSize = field(w1, 40, 20);
    h.lmdTail = static_cast<std::int64_t>(field(w1, 60, 3)) - 7;
    h.headerSize = field(w2, 0, 32);
    h.lState = field(w2, 32, 10);
    h.mState = field(w2, 42, 10);
    h.dState = field(w2, 52, 10);
    if (h.headerSize < lzfseV2FixedHeaderSize) {
        corrupt("an LZFSE block header declares a size below its fixed part");
    }
    if (h.headerSize > block.size()) {
        corrupt("an LZFSE block header is cut short");
    }
    readFrequencyCodes(block.subspan(lzfseV2FixedHeaderSize, h.headerSize - lzfseV2FixedHeaderSize), h.frequencies);
    return h;
}

void checkHeader(const LZFSEBlockHeader& h, std::size_t available) {
    if (h.headerSize + h.literalPayloadSize + h.lmdPayloadSize > available) {
        corrupt("an LZFSE block runs past the end of the data");
    }
    if (h.literalCount > maxLiteralCount || h.matchCount > maxMatchCount) {
        corrupt("an LZFSE block declares too many literals or matches");
    }
    const bool statesInRange = std::all_of(h.literalStates.begin(), h.literalStates.end(),
                                           [](std::uint32_t s) { return s < (1u << literalLogStates); }) &&
                               h.lState < (1u << lLogStates) && h.mState < (1u << mLogStates) &&
                               h.dState < (1u << dLogStates);
    if (!statesInRange) {
        corrupt("an LZFSE block starts in a state outside its table");
    }
    if (h.literalTail < -7 || h.literalTail > 0 || h.lmdTail < -7 || h.lmdTail > 0) {
        corrupt("an LZFSE block declares an impossible payload padding");
    }
}

// Tables and literals of one block, kept across blocks so that a long stream allocates them once.
struct LZFSEScratch {
    std::array<LiteralEntry, 1u << literalLogStates> literalTable;
    std::array<ValueEntry, 1u << lLogStates> lTable;
    std::array<ValueEntry, 1u << mLogStates> mTable;
    std::array<ValueEntry, 1u << dLogStates> dTable;
    std::array<std::uint8_t, maxLiteralCount> literals;
};

// Decodes one v1 or v2 block at the start of `block` and returns the number of bytes it spans.
std::size_t decodeLZFSEBlock(std::span<const std::uint8_t> block, bool v2, OutputBuffer& out, LZFSEScratch& scratch) {
    const LZFSEBlockHeader h = v2 ? readV2Header(block) : readV1Header(block);
    checkHeader(h, block.size());

    const std::span<const std::uint16_t> frequencies(h.frequencies);
    buildValueTable(scratch.lTable, lLogStates, frequencies.subspan(0, lSymbols), lCodes);
    buildValueTable(scratch.mTable, mLogStates, frequencies.subspan(lSymbols, mSymbols), mCodes);
    buildValueTable(scratch.dTable, dLogStates, frequencies.subspan(lSymbols + mSymbols, dSymbols), dCodes);
    buildLiteralTable(scratch.literalTable, frequencies.subspan(lSymbols + mSymbols + dSymbols));

    const auto literalPayload = block.subspan(static_cast<std::size_t>(h.headerSize), h.literalPayloadSize);
    const auto lmdPayload =
        block.subspan(static_cast<std::size_t>(h.headerSize) + h.literalPayloadSize, h.lmdPayloadSize);

    // Literals come in groups of four, one per interleaved state, so the count rounds up.
    const std::size_t decodedLiterals = (std::size_t{h.literalCount} + 3) / 4 * 4;
    {
        BackwardBitReader reader(literalPayload, static_cast<int>(h.literalTail));
        std::array<std::uint32_t, 4> states = h.literalStates;
        for (std::size_t i = 0; i < decodedLiterals; i += 4) {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                const LiteralEntry& e = scratch.literalTable[states[lane]];
                scratch.literals[i + lane] = e.symbol;
                states[lane] = e.nextBase + static_cast<std::uint32_t>(reader.read(e.stateBits));
            }
        }
    }

    BackwardBitReader reader(lmdPayload, static_cast<int>(h.lmdTail));
    std::uint32_t lState = h.lState;
    std::uint32_t mState = h.mState;
    std::uint32_t dState = h.dState;
    std::size_t previousDistance = 0; // unset: the repeat distance never carries over from another block
    std::size_t literalCursor = 0;
    for (std::uint32_t triple = 0; triple < h.matchCount; ++triple) {
        const std::uint32_t literalLength = decodeValue(scratch.lTable, lState, reader);
        const std::uint32_t matchLength = decodeValue(scratch.mTable, mState, reader);
        const std::uint32_t distance = decodeValue(scratch.dTable, dState, reader);
        if (distance != 0) {
            previousDistance = distance;
        }
        if (previousDistance == 0) {
            corrupt("a match repeats a distance before any was given");
        }
        if (literalLength > decodedLiterals - literalCursor) {
            corrupt("a block uses more literals than it holds");
        }
        out.requireRoom(std::uint64_t{literalLength} + matchLength);
        out.appendLiterals(scratch.literals.data() + literalCursor, literalLength);
        literalCursor += literalLength;
        if (previousDistance > out.size()) {
            corrupt("a match reaches before the start of the data");
        }
        out.appendMatch(previousDistance, matchLength);
    }
    return static_cast<std::size_t>(h.headerSize) + h.literalPayloadSize + h.lmdPayloadSize;
}

enum class LZVNOp : std::uint8_t {
    shortDistance,
    mediumDistance,
    longDistance,
    repeatDistance,
    shortLiteral,
    longLiteral,
    shortRepeatMatch,
    longRepeatMatch,
    noOp,
    endOfStream,
    undefined
};

constexpr LZVNOp classifyLZVN(unsigned op) {
    if (op == 0xE0)
        return LZVNOp::longLiteral;
    if (op > 0xE0 && op <= 0xEF)
        return LZVNOp::shortLiteral;
    if (op == 0xF0)
        return LZVNOp::longRepeatMatch;
    if (op > 0xF0)
        return LZVNOp::shortRepeatMatch;
    if (op >= 0xA0 && op <= 0xBF)
        return LZVNOp::mediumDistance;
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xD0 && op <= 0xDF))
        return LZVNOp::undefined;
    switch (op & 7) {
    case 7:
        return LZVNOp::longDistance;
    case 6:
        if (op == 0x06)
            return LZVNOp::endOfStream;
        if (op == 0x0E || op == 0x16)
            return LZVNOp::noOp;
        if (op < 0x40)
            return LZVNOp::undefined;
        return LZVNOp::repeatDistance;
    default:
        return LZVNOp::shortDistance;
    }
}

constexpr std::array<LZVNOp, 256> lzvnOps = [] {
    std::array<LZVNOp, 256> ops{};
    for (unsigned op = 0; op < 256; ++op) {
        ops[op] = classifyLZVN(op);
    }
    return ops;
}();

constexpr std::size_t lzvnEndOfStreamSize = 8;

// Decodes one LZVN block at the start of `block` and returns the number of bytes it spans. The payload
// is a closed region: no instruction may reach past it, and it must end with its end instruction.
std::size_t decodeLZVNBlock(std::span<const std::uint8_t> block, OutputBuffer& out) {
    if (block.size() < lzvnHeaderSize) {
        corrupt("an LZVN block header is cut short");
    }
    const std::uint32_t rawSize = load32(block.data() + 4);
    const std::uint32_t payloadSize = load32(block.data() + 8);
    if (payloadSize > block.size() - lzvnHeaderSize) {
        corrupt("an LZVN block runs past the end of the data");
    }
    if (rawSize == 0) {
        corrupt("an LZVN block is empty");
    }
    // The block yields exactly its raw size, so one past the limit can be refused before any work.
    out.requireRoom(rawSize);
    const std::size_t targetSize = out.size() + rawSize;

    const std::uint8_t* p = block.data() + lzvnHeaderSize;
    const std::uint8_t* const end = p + payloadSize;
    std::size_t previousDistance = 0;
    for (;;) {
        if (p == end) {
            corrupt("an LZVN block ends without its end instruction");
        }
        const unsigned op = *p;
        const std::size_t available = static_cast<std::size_t>(end - p);
        const auto operand = [&](std::size_t length) {
            if (available < length) {
                corrupt("an LZVN instruction is cut short");
            }
            return length;
        };
        std::size_t length = 1;
        std::size_t literals = 0;
        std::size_t matchLength = 0;
        std::size_t distance = 0;
        bool repeat = false;
        switch (lzvnOps[op]) {
        case LZVNOp::endOfStream:
            if (available != lzvnEndOfStreamSize) {
                corrupt("an LZVN end instruction does not close its block exactly");
            }
            if (out.size() != targetSize) {
                corrupt("an LZVN block decodes to fewer bytes than it declares");
            }
            return lzvnHeaderSize + payloadSize;
        case LZVNOp::noOp:
            ++p;
            continue;
        case LZVNOp::undefined:
            corrupt("an LZVN block holds an undefined instruction");
        case LZVNOp::shortDistance:
            length = operand(2);
            literals = op >> 6;
            matchLength = ((op >> 3) & 7) + 3;
            distance = ((op & 7) << 8) | p[1];
            break;
        case LZVNOp::mediumDistance: {
            length = operand(3);
            const unsigned word = p[1] | (p[2] << 8);
            literals = (op >> 3) & 3;
            matchLength = (((op & 7) << 2) | (word & 3)) + 3;
            distance = word >> 2;
            break;
        }
        case LZVNOp::longDistance:
            length = operand(3);
            literals = op >> 6;
            matchLength = ((op >> 3) & 7) + 3;
            distance = p[1] | (p[2] << 8);
            break;
        case LZVNOp::repeatDistance:
            literals = op >> 6;
            matchLength = ((op >> 3) & 7) + 3;
            repeat = true;
            break;
        case LZVNOp::shortLiteral:
            literals = op & 0xF;
            break;
        case LZVNOp::longLiteral:
            length = operand(2);
            literals = p[1] + 16u;
            break;
        case LZVNOp::shortRepeatMatch:
            matchLength = op & 0xF;
            repeat = true;
            break;
        case LZVNOp::longRepeatMatch:
            length = operand(2);
            matchLength = p[1] + 16u;
            repeat = true;
            break;
        }
        if (literals > available - length) {
            corrupt("LZVN literals run past their block");
        }
        if (literals + matchLength > targetSize - out.size()) {
            corrupt("an LZVN block decodes to more bytes than it declares");
        }
        out.appendLiterals(p + length, literals);
        p += length + literals;
        if (matchLength != 0) {
            if (repeat) {
                if (previousDistance == 0) {
                    corrupt("an LZVN match repeats a distance before any was given");
                }
                distance = previousDistance;
            }
            if (distance == 0 || distance > out.size()) {
                corrupt("an LZVN match reaches outside the data");
            }
            out.appendMatch(distance, matchLength);
            previousDistance = distance;
        }
    }
}

std::size_t copyUncompressedBlock(std::span<const std::uint8_t> block, OutputBuffer& out) {
    if (block.size() < uncompressedHeaderSize) {
        corrupt("an uncompressed block header is cut short");
    }
    const std::uint32_t size = load32(block.data() + 4);
    if (size > block.size() - uncompressedHeaderSize) {
        corrupt("an uncompressed block runs past the end of the data");
    }
    out.requireRoom(size);
    out.appendLiterals(block.data() + uncompressedHeaderSize, size);
    return uncompressedHeaderSize + size;
}

struct BlockExtent {
    std::uint64_t size;     // bytes of input the block spans
    std::uint64_t produces; // output bytes it declares, bounded by what it could produce
};

// Reads only the size fields of the block at the start of `rest`; nothing for the end marker, an
// unknown kind or a header that is cut short or spans no bytes.
std::optional<BlockExtent> blockExtent(std::span<const std::uint8_t> rest) {
    const std::uint8_t* p = rest.data();
    switch (load32(p)) {
    case uncompressedMagic:
        if (rest.size() < uncompressedHeaderSize) {
            return std::nullopt;
        }
        return BlockExtent{uncompressedHeaderSize + std::uint64_t{load32(p + 4)}, load32(p + 4)};
    case lzvnMagic:
        if (rest.size() < lzvnHeaderSize) {
            return std::nullopt;
        }
        return BlockExtent{lzvnHeaderSize + std::uint64_t{load32(p + 8)},
                           std::min<std::uint64_t>(load32(p + 4), load32(p + 8) * maxLZVNExpansion)};
    case lzfseV1Magic:
    case lzfseV2Magic: {
        std::uint64_t size, literalCount, matchCount;
        if (load32(p) == lzfseV1Magic) {
            if (rest.size() < lzfseV1HeaderSize) {
                return std::nullopt;
            }
            size = lzfseV1HeaderSize + std::uint64_t{load32(p + 20)} + load32(p + 24);
            literalCount = load32(p + 12);
            matchCount = load32(p + 16);
        } else {
            if (rest.size() < lzfseV2FixedHeaderSize) {
                return std::nullopt;
            }
            const std::uint64_t w0 = load64(p + 8);
            const std::uint64_t w1 = load64(p + 16);
            const std::uint64_t headerSize = load64(p + 24) & 0xFFFFFFFF;
            if (headerSize < lzfseV2FixedHeaderSize) {
                return std::nullopt;
            }
            size = headerSize + ((w0 >> 20) & 0xFFFFF) + ((w1 >> 40) & 0xFFFFF);
            literalCount = w0 & 0xFFFFF;
            matchCount = (w0 >> 40) & 0xFFFFF;
        }
        // The raw size field is only information; bound it by what the declared counts allow.
        const std::uint64_t possible = std::min<std::uint64_t>(literalCount, maxLiteralCount) +
                                       std::min<std::uint64_t>(matchCount, maxMatchCount) * maxMatchLength;
        return BlockExtent{size, std::min<std::uint64_t>(load32(p + 4), possible)};
    }
    default:
        return std::nullopt;
    }
}

// What the block headers promise in total, so that the output is allocated once. Only a hint: every
// write is still checked on its own.
std::size_t expectedOutputSize(std::span<const std::uint8_t> input, std::size_t limit) {
    std::uint64_t total = 0;
    std::size_t pos = 0;
    while (total < limit && input.size() - pos >= 4) {
        const std::optional<BlockExtent> block = blockExtent(input.subspan(pos));
        if (!block || block->size > input.size() - pos) {
            break;
        }
        total += block->produces;
        pos += static_cast<std::size_t>(block->size);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(total, limit));
}

} // namespace

std::vector<std::uint8_t> LZFSEDecoder::decompress(std::span<const std::uint8_t> input, std::size_t outputLimit) {
    if (input.empty()) {
        corrupt("there is no data");
    }
    OutputBuffer out(outputLimit, expectedOutputSize(input, outputLimit));
    std::unique_ptr<LZFSEScratch> scratch;
    std::size_t pos = 0;
    for (;;) {
        const std::span<const std::uint8_t> rest = input.subspan(pos);
        if (rest.size() < 4) {
            corrupt("the data ends before its end marker");
        }
        switch (load32(rest.data())) {
        case endOfStreamMagic:
            // Whatever follows the end marker is not part of the stream.
            return out.take();
        case uncompressedMagic:
            pos += copyUncompressedBlock(rest, out);
            break;
        case lzvnMagic:
            pos += decodeLZVNBlock(rest, out);
            break;
        case lzfseV1Magic:
        case lzfseV2Magic:
            if (!scratch) {
                scratch = std::make_unique<LZFSEScratch>();
            }
            pos += decodeLZFSEBlock(rest, load32(rest.data()) == lzfseV2Magic, out, *scratch);
            break;
        default:
            corrupt("a block has an unknown type");
        }
    }
}

} // namespace quilkit
