#include "image/png_inflater.h"

#include "image/inflate_tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace quorv {

namespace {

constexpr std::uint32_t kUnfilled = PngInflater::kUnfilled;

constexpr unsigned kLiteralLengthSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
constexpr unsigned kCodeLengthSymbols = 19;

constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// Up to this many bytes past a copy's end may be written by copyWords: rubbish
// that the fast loop's caller puts right (Output::cleanAfterFastRun).
constexpr std::size_t kWideSlack = 32;

inline std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Reads the stream at an exact bit position, as one sequence of bits however it
// is cut into spans; nothing at or past the end of the last span is touched. The
// position is kept within the current span, and may run past its end until the
// next read moves on to the span it lies in. A span's end means nothing: every
// test of the data's end is against the end of the last span.
struct BitReader {
    const unsigned char* data = nullptr;  // the current span
    std::size_t bitCount = 0;             // bits in the current span
    std::size_t p = 0;                    // next bit to read, from the current span's start
    std::size_t endBits = 0;              // bits from the current span's start to the stream's end
    const InflateSpan* nextSpan = nullptr;
    const InflateSpan* lastSpan = nullptr;  // one past the last span

    BitReader(const InflateSpan* spans, std::size_t count, std::size_t totalBytes,
              std::size_t startBit)
        : nextSpan(spans), lastSpan(spans + count) {
        endBits = totalBytes * 8;
        p = startBit < endBits ? startBit : endBits;
        settle();
    }

    // Moves on to the span that holds p, if p lies past the current one and a
    // later span holds data (empty spans are passed over).
    void settle() {
        while (p >= bitCount && nextSpan != lastSpan) {
            p -= bitCount;
            endBits -= bitCount;
            data = nextSpan->data;
            bitCount = nextSpan->size * 8;
            ++nextSpan;
        }
    }
    // Data in a span after the current one.
    bool moreSpans() const { return endBits > bitCount; }

    bool has(unsigned n) const { return endBits - p >= n; }
    unsigned bit() {
        settle();
        unsigned b = (data[p >> 3] >> (p & 7)) & 1u;
        ++p;
        return b;
    }
    // Copies up to n bytes of the stream from p's byte on into dst, across spans;
    // returns how many there were.
    std::size_t gather(unsigned char* dst, std::size_t n) {
        settle();
        std::size_t byte = p >> 3;
        std::size_t spanBytes = bitCount >> 3;
        const unsigned char* from = data;
        const InflateSpan* following = nextSpan;
        std::size_t copied = 0;
        for (;;) {
            const std::size_t part = spanBytes - byte < n - copied ? spanBytes - byte : n - copied;
            if (part != 0) std::memcpy(dst + copied, from + byte, part);
            copied += part;
            if (copied == n || following == lastSpan) return copied;
            from = following->data;
            spanBytes = following->size;
            byte = 0;
            ++following;
        }
    }
    // The next 57 bits or more, the first in the lowest position, when 8 bytes
    // lie from p's byte on; false otherwise.
    bool peek(std::uint64_t& v) {
        settle();
        const std::size_t byte = p >> 3;
        if ((bitCount >> 3) - byte >= 8) {
            v = load64(data + byte) >> (p & 7);
            return true;
        }
        // Across a seam: the same 8 bytes, gathered.
        if ((endBits >> 3) - byte < 8) return false;
        unsigned char bytes[8];
        gather(bytes, 8);
        v = load64(bytes) >> (p & 7);
        return true;
    }
    // Reads an n-bit field (n at most 16), least significant bit first; false if
    // it runs past the data (p is then left unchanged).
    bool field(unsigned n, std::uint32_t& value) {
        if (!has(n)) return false;
        std::uint64_t ahead;
        if (peek(ahead)) {
            value = std::uint32_t(ahead & ((std::uint64_t(1) << n) - 1));
            p += n;
            return true;
        }
        std::uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k) v |= std::uint32_t(bit()) << k;
        value = v;
        return true;
    }
};

// Where decoded bytes go. The decoded length grows by the inflater's own doubling
// rules (`logical`), which is what `out` shows after a failure; the vector itself is
// resized only when a write needs the room, and never past the bytes it keeps, so a
// copy that merely ends at the current length doubles nothing in memory. No growth
// takes `logical` past the ceiling (the room that `out` came with may lie past it,
// and is used).
//
// The first `keep` bytes go into the caller's vector. Once an item starts at or past
// `keep`, the output moves to a window that holds the last 32 KiB decoded, as far as
// a distance reaches, and slides when it fills; its bytes are never seen.
//
// The fast loop's copies write whole words, up to kWideSlack - 1 bytes past their end,
// and the next item overwrites them; so after a fast run only the 32 bytes from the
// output position on can hold rubbish. Past the room the caller gave, the vector grew
// zero-filled, and those bytes are zeroed again after the run. Over the caller's own
// bytes, which a failure must show, each copy puts back what it overwrote. In the
// window the rubbish stays, as nothing reads a byte there before it is written.
struct Output {
    std::vector<unsigned char>& kept;
    std::size_t keep;
    std::size_t logical;
    std::size_t ceiling;
    std::size_t callerBytes;  // the vector's length on entry: the caller's bytes
    unsigned char* buf;       // the next bytes go here: kept's data, or the window
    std::size_t size;         // bytes of buf that may be written
    std::size_t pos = 0;      // index in buf of the next byte
    std::size_t base = 0;     // index in the whole output of buf[0]
    std::unique_ptr<unsigned char[]> window;
    std::size_t windowBytes = kWindowBytes;
    // With a sink, every decoded byte is handed to it, in order, before the window
    // drops it; `handed` is the index in buf of the first byte it has not taken.
    InflateSink* sink = nullptr;
    std::size_t handed = 0;
    bool runCleans = false;  // the current fast run leaves rubbish for cleanAfterFastRun
    // The longest reach back, and the window: the reach, and room for long runs
    // of output between slides.
    static constexpr std::size_t kReach = 32768;
    static constexpr std::size_t kWindowBytes = kReach + 65536;
    // Past `keep`, the vector still takes an item that starts below it: 258 bytes
    // and the wide copies' slack.
    static constexpr std::size_t kKeptMargin = 258 + kWideSlack;
    // The vector grows by at most this much at a time, so that its zero-fill is still
    // in cache when the data overwrites it.
    static constexpr std::size_t kGrowthStep = 64 * 1024;
    Output(std::vector<unsigned char>& v, std::size_t keepBytes, std::size_t maxBytes)
        : kept(v),
          keep(keepBytes),
          logical(v.size()),
          ceiling(maxBytes),
          callerBytes(v.size()),
          buf(v.data()),
          size(v.size()) {}

    bool inWindow() const { return window != nullptr; }
    std::size_t total() const { return base + pos; }

    // The doubling for a write that ends at `end`; false, changing nothing, when
    // it would pass the ceiling.
    bool doubleFor(std::size_t end) {
        if (end > ceiling / 2) return false;  // 2 * end > ceiling, without the overflow
        logical = 2 * end;
        return true;
    }

    // Room in buf for n bytes (at most 258, or a stored block's part below keep)
    // at pos, once `logical` allows them.
    void roomFor(std::size_t n) {
        if (!inWindow()) {
            if (pos < keep) {
                if (pos + n > size) growKept(pos + n);
                return;
            }
            enterWindow();
        }
        if (pos + n > size) slide();
    }
    void growKept(std::size_t need) {
        // Within logical and within the margin past keep, whichever is less: an item
        // that starts below keep ends within both.
        const std::size_t limit = keep > SIZE_MAX - kKeptMargin ? SIZE_MAX : keep + kKeptMargin;
        const std::size_t most = logical < limit ? logical : limit;
        // Moved once for each doubling at most, and exactly: no doubling of its own.
        if (kept.capacity() < need) kept.reserve(most);
        std::size_t target = size + kGrowthStep;
        if (target < need) target = need;
        if (target > most) target = most;
        kept.resize(target);
        buf = kept.data();
        size = target;
    }
    void enterWindow() {
        window.reset(new unsigned char[windowBytes]);
        const std::size_t history = pos < kReach ? pos : kReach;
        if (history != 0) std::memcpy(window.get(), buf + pos - history, history);
        base = pos - history;
        pos = history;
        buf = window.get();
        size = windowBytes;
    }
    // Only called with pos past kReach: the window is full well beyond it. What the
    // sink leaves is kept, at most sinkTail bytes, for which the window has room.
    void slide() {
        std::size_t from = pos - kReach;
        if (sink) {
            handed += sink->take(buf + handed, pos - handed);
            if (handed < from) from = handed;
        }
        std::memmove(buf, buf + from, pos - from);
        base += from;
        pos -= from;
        handed -= from;
    }
    // Stores n bytes at pos, the ones below keep in the vector.
    void storeBytes(const unsigned char* src, std::size_t n) {
        if (n == 0) return;  // an empty vector has no data to point into
        if (!inWindow() && pos < keep) {
            const std::size_t below = n < keep - pos ? n : keep - pos;
            roomFor(below);
            std::memcpy(buf + pos, src, below);
            pos += below;
            src += below;
            n -= below;
        }
        while (n != 0) {
            roomFor(1);
            const std::size_t part = n < size - pos ? n : size - pos;
            std::memcpy(buf + pos, src, part);
            pos += part;
            src += part;
            n -= part;
        }
    }
    // The buffer index below which the fast loop may start an item: one that
    // writes up to kKeptMargin bytes within buf, does not start past keep in the
    // vector, and needs no doubling (ends below logical). In the vector the
    // latter holds already, the vector never being longer than logical.
    std::size_t fastEnd() const {
        if (size < kKeptMargin) return 0;
        std::size_t end = size - kKeptMargin + 1;
        if (!inWindow()) return end < keep ? end : keep;
        const std::size_t untilDoubling = logical > base + 258 ? logical - base - 258 : 0;
        return end < untilDoubling ? end : untilDoubling;
    }
    // Whether a fast run from pos must put back what its copies write past their
    // end, as each copy goes: over the caller's bytes, which must survive a failure.
    bool fastRunRestores() {
        runCleans = !inWindow() && pos >= callerBytes;
        return !inWindow() && pos < callerBytes;
    }
    // Zeroes the bytes from pos on that a run's copies left rubbish in, up to
    // `frontier`: in the vector past the caller's bytes, they were zero.
    void cleanAfterFastRun(std::size_t frontier) {
        if (frontier > size) frontier = size;  // it is not, by the fast loop's margins
        if (runCleans && frontier > pos) std::memset(buf + pos, 0, frontier - pos);
    }
    // The vector as the caller sees it, cut to what is kept.
    std::size_t finish(bool success) {
        if (sink) {
            if (success) sink->take(buf + handed, pos - handed);
            return total();
        }
        std::size_t length = success ? total() : logical;
        if (length > keep) length = keep;
        if (kept.capacity() < length) kept.reserve(length);
        kept.resize(length);
        return total();
    }
};

// Builds a code tree by placing each symbol's canonical code with one walk that
// never returns to the root after a collision; over-subscribed sets therefore
// either run outside the node range (false) or leave misplaced codes. `depth`
// receives the tree's depth when it is the longest code length (lengths that are
// not over-subscribed), else 0.
bool buildTree(std::vector<std::uint32_t>& tree, const inflate_table::CodeLengths& set,
               unsigned maxLength, unsigned& depth) {
    depth = 0;
    const std::uint8_t* const lengths = set.lengths;
    const unsigned n = set.symbols;
    const std::uint32_t* const countOfLength = set.countOfLength;
    std::uint32_t nextCode[16] = {};
    for (unsigned l = 2; l <= maxLength; ++l)
        nextCode[l] = 2 * (nextCode[l - 1] + countOfLength[l - 1]);

    tree.assign(2 * std::size_t(n), kUnfilled);
    std::uint32_t created = 0;

    // Lengths that are not over-subscribed give prefix-free codes: no code meets
    // another, so each code's walk runs from the root, through the nodes of the
    // previous code's walk for the bits the two codes share, and on from there.
    // Those steps change nothing and passed the node test before, so they are
    // skipped; the rest is the walk itself, failure included.
    std::int32_t open = 1;  // codes still free at the current length
    for (unsigned l = 1; l <= maxLength && open >= 0; ++l) open = 2 * open - countOfLength[l];
    if (open >= 0) {
        std::uint32_t* const t = tree.data();
        const std::uint32_t lastNode = n - 2;
        std::uint32_t path[16] = {};  // path[d]: the node at depth d of the previous code's walk
        // Left-aligned to 16 bits, codes compare as bit strings: the bits that two
        // codes share are the leading zeros of their difference.
        std::uint32_t previousAligned = 0;
        unsigned previousLength = 0;  // no code yet: nothing shared
        for (unsigned k = 0; k < set.runCount; ++k) {
            const unsigned runEnd = set.runs[k].first + set.runs[k].count;
            const unsigned len = set.runs[k].length;
            for (unsigned s = set.runs[k].first; s != runEnd; ++s) {
                const std::uint32_t code = nextCode[len]++;
                const std::uint32_t aligned = code << (16 - len);
                // The codes differ within their common length, being prefix-free.
                const unsigned shared =
                    unsigned(__builtin_clz((aligned ^ previousAligned) | 1u)) - 16;
                const unsigned common = len < previousLength ? len : previousLength;
                unsigned d = shared < common ? shared : 0;
                std::uint32_t node = path[d];
                for (; d + 1 < len; ++d) {
                    if (node > lastNode) return false;
                    std::uint32_t& entry = t[2 * node + ((code >> (len - 1 - d)) & 1u)];
                    if (entry == kUnfilled) {
                        ++created;
                        entry = n + created;
                        node = created;
                    } else {
                        node = entry - n;
                    }
                    path[d + 1] = node;
                }
                if (node > lastNode) return false;
                t[2 * node + (code & 1u)] = s;  // unfilled, the code being nobody's prefix
                previousAligned = aligned;
                previousLength = len;
            }
        }
        for (unsigned l = maxLength; l > 0 && depth == 0; --l)
            if (countOfLength[l] != 0) depth = l;
        return true;
    }

    std::uint32_t node = 0;  // may be a wrapped-around "outside" value
    for (unsigned s = 0; s < n; ++s) {
        unsigned len = lengths[s];
        if (len == 0) continue;
        std::uint32_t code = nextCode[len]++;
        for (unsigned i = len; i-- > 0;) {
            if (node > n - 2) return false;
            std::uint32_t& entry = tree[2 * node + ((code >> i) & 1u)];
            if (entry == kUnfilled) {
                if (i == 0) {
                    entry = s;
                    node = 0;
                } else {
                    ++created;
                    entry = n + created;
                    node = created;
                }
            } else {
                // A symbol entry refers to no node: the wrap puts the walk out of range.
                node = entry - n;
            }
        }
    }
    return true;
}

// The depth of the tree that buildTree builds from `set` when it builds one of
// prefix-free codes without failure; 0 when the lengths are over-subscribed, give
// no code, or need more nodes than the tree has. A prefix-free code's tree has a
// node for every distinct proper prefix of its codes, and the walk fails exactly
// when it creates node N - 1, as every node it creates is stepped from next. In
// canonical order each code is the one before plus 1, shifted left, so the d-bit
// prefixes of the codes longer than d run without a gap from the one after the
// last code of length d to the last code's: their count follows from the counts
// of each length alone.
unsigned prefixFreeDepth(const inflate_table::CodeLengths& set, unsigned maxLength) {
    const std::uint32_t* const countOfLength = set.countOfLength;
    std::int32_t open = 1;  // codes still free at the current length
    unsigned depth = 0;
    std::uint32_t firstCode[16] = {};
    for (unsigned l = 1; l <= maxLength; ++l) {
        open = 2 * open - std::int32_t(countOfLength[l]);
        if (open < 0) return 0;
        if (l > 1) firstCode[l] = 2 * (firstCode[l - 1] + countOfLength[l - 1]);
        if (countOfLength[l] != 0) depth = l;
    }
    if (depth == 0) return 0;
    const std::uint32_t lastCode = firstCode[depth] + countOfLength[depth] - 1;
    std::uint32_t created = 0;
    for (unsigned d = 1; d < depth; ++d)
        created += (lastCode >> (depth - d)) - (firstCode[d] + countOfLength[d]) + 1;
    return created <= set.symbols - 2 ? depth : 0;
}

// Decodes one symbol by walking the tree; returns the symbol or the error number
// as a negative value.
int walkSymbol(const std::vector<std::uint32_t>& tree, BitReader& br) {
    const std::uint32_t n = std::uint32_t(tree.size() / 2);
    std::uint32_t node = 0;
    // With 57 bits at hand no step can meet the data's end, so the walk runs on
    // them; a path longer than that (only a tree of misplaced codes has one) is
    // walked again below.
    std::uint64_t ahead;
    if (br.peek(ahead)) {
        for (unsigned k = 0; k < 57; ++k) {
            if (node >= n) {
                br.p += k;
                return -kInflateErrorCodeUnmatched;
            }
            const std::uint32_t entry = tree[2 * node + (ahead & 1u)];
            ahead >>= 1;
            if (entry < n) {
                br.p += k + 1;
                return int(entry);
            }
            node = entry - n;
        }
        node = 0;
    }
    for (;;) {
        if (!br.has(1)) return -kInflateErrorCodePastData;
        if (node >= n) return -kInflateErrorCodeUnmatched;
        std::uint32_t entry = tree[2 * node + br.bit()];
        if (entry < n) return int(entry);
        node = entry - n;  // kUnfilled lands outside the tree, as a reference never does
    }
}

// Copies length bytes from distance bytes back, byte by byte in effect (an
// overlap repeats the last distance bytes), writing nothing past the copy's end.
inline void copyExact(unsigned char* dst, std::size_t distance, std::size_t length) {
    const unsigned char* src = dst - distance;
    if (distance >= 8) {
        // Chunks of up to 8 bytes never overlap their source here, and each one
        // reads only bytes already written; the last is moved back to end exactly
        // at the copy's end, rewriting a few bytes with the values they have.
        if (length <= 8) {
            if (length >= 4) {
                std::memcpy(dst, src, 4);
                std::memcpy(dst + length - 4, src + length - 4, 4);
            } else {
                std::memcpy(dst, src, 2);
                std::memcpy(dst + length - 2, src + length - 2, 2);
            }
            return;
        }
        std::size_t k = 0;
        if (distance >= 16 && length >= 16) {
            for (; k + 16 <= length; k += 16) std::memcpy(dst + k, src + k, 16);
            if (k == length) return;
            if (length - k > 8) {
                std::memcpy(dst + length - 16, src + length - 16, 16);
                return;
            }
        }
        for (; k + 8 <= length; k += 8) std::memcpy(dst + k, src + k, 8);
        if (k < length) std::memcpy(dst + length - 8, src + length - 8, 8);
        return;
    }
    if (distance == 1) {
        std::memset(dst, src[0], length);
        return;
    }
    // A short period: lay it out byte by byte up to a whole multiple of at
    // least 8 bytes, then copy 8 bytes at a time from that far back.
    const std::size_t period = distance * ((8 + distance - 1) / distance);
    std::size_t k = 0;
    for (; k < length && k < period; ++k) dst[k] = src[k];
    for (; k + 8 <= length; k += 8) std::memcpy(dst + k, dst + k - period, 8);
    for (; k < length; ++k) dst[k] = dst[k - period];
}

inline void store64(unsigned char* p, std::uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

// For a distance d below 8: the mask of d bytes, the multiplier that repeats them
// across a word, and the step, the whole periods that fit in a word.
constexpr std::uint64_t kPeriodMask[8] = {
    0, 0xff, 0xffff, 0xffffff, 0xffffffff, 0xffffffffff, 0xffffffffffff, 0xffffffffffffff};
constexpr std::uint64_t kPeriodSpread[8] = {0,
                                            0x0101010101010101,
                                            0x0001000100010001,
                                            0x0001000001000001,
                                            0x0000000100000001,
                                            0x0000010000000001,
                                            0x0001000000000001,
                                            0x0100000000000001};
constexpr std::size_t kPeriodStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};

// 32 bytes held as one value: one AVX2 register in the loop that is chosen where
// AVX2 is there, two SSE2 registers elsewhere. Only held in locals and moved with
// memcpy, which the compiler turns into those registers' loads and stores.
typedef std::uint64_t Chunk __attribute__((vector_size(32)));

// The copy in whole words, writing up to kWideSlack - 1 bytes of rubbish past the
// copy's end: 32 bytes whatever the length, then up to 32 bytes at a time. Each
// word reads only bytes already written, since a word is never longer than the
// distance; below 8 the repeated period is built in a register and stored at
// whole periods, so nothing is read back at all.
// eightWritten: at least 8 bytes lie before dst.
inline void copyWords(unsigned char* dst, std::size_t distance, std::size_t length,
                      bool eightWritten) {
    const unsigned char* src = dst - distance;
    if (distance >= 32) {
        // A copy longer than a chunk ends with one that ends at its end: then the next
        // item's reads of the bytes before it are taken from one store, not waited for.
        // Its source ends a distance before that, so every byte of it is written.
        std::size_t k = 0;
        do {
            std::memcpy(dst + k, src + k, 32);
            k += 32;
        } while (k + 32 < length);
        if (k < length) std::memcpy(dst + length - 32, src + length - 32, 32);
        return;
    }
    if (distance >= 16) {
        std::size_t k = 0;
        do {
            std::memcpy(dst + k, src + k, 16);
            std::memcpy(dst + k + 16, src + k + 16, 16);
            k += 32;
        } while (k < length);
        return;
    }
    if (distance >= 8) {
        std::size_t k = 0;
        do {
            std::memcpy(dst + k, src + k, 8);
            std::memcpy(dst + k + 8, src + k + 8, 8);
            std::memcpy(dst + k + 16, src + k + 16, 8);
            std::memcpy(dst + k + 24, src + k + 24, 8);
            k += 32;
        } while (k < length);
        return;
    }
    // The period is taken from the 8 bytes that end at dst where there are 8: bytes that
    // the item before wrote, while a load from src would also span what lies at dst, which
    // that item's copy has just stored too (its rubbish, or what it put back), and would
    // wait for those stores to retire instead of taking their values. From src, the
    // word's bytes past the distance are read but masked away.
    const std::uint64_t word = (eightWritten ? load64(dst - 8) >> (64 - 8 * distance)
                                             : load64(src) & kPeriodMask[distance]) *
                               kPeriodSpread[distance];
    const std::size_t step = kPeriodStep[distance];
    std::size_t k = 0;
    if (step == 8) {
        std::uint64_t inMemoryOrder;
        store64(reinterpret_cast<unsigned char*>(&inMemoryOrder), word);
        const Chunk repeated = {inMemoryOrder, inMemoryOrder, inMemoryOrder, inMemoryOrder};
        do {
            std::memcpy(dst + k, &repeated, 32);
            k += 32;
        } while (k + 32 < length);
        if (k < length) {
            // The last chunk ends at the copy's end, as above: the period from where it
            // starts on, a rotation of the word (a distance of 1, 2 or 4 divides 8).
            const unsigned shift = unsigned((length - 32) & (distance - 1)) * 8;
            const std::uint64_t turned = shift ? word >> shift | word << (64 - shift) : word;
            store64(reinterpret_cast<unsigned char*>(&inMemoryOrder), turned);
            const Chunk last = {inMemoryOrder, inMemoryOrder, inMemoryOrder, inMemoryOrder};
            std::memcpy(dst + length - 32, &last, 32);
        }
        return;
    }
    do {
        store64(dst + k, word);
        k += step;
    } while (k < length);
}

// The same copy, byte-exact: the bytes that copyWords writes past the copy's end
// are saved first and put back.
inline void copyFast(unsigned char* dst, std::size_t distance, std::size_t length,
                     bool eightWritten) {
    static_assert(kWideSlack == 32, "one chunk holds what the copy overwrites");
    Chunk after;
    std::memcpy(&after, dst + length, 32);
    copyWords(dst, distance, length, eightWritten);
    std::memcpy(dst + length, &after, 32);
}

using inflate_table::CodeTables;

struct FixedCode {
    std::vector<std::uint32_t> literalLengthTree;
    std::vector<std::uint32_t> distanceTree;
    CodeTables tables;
};

const FixedCode& fixedCode() {
    static const std::unique_ptr<FixedCode> code = [] {
        auto c = std::make_unique<FixedCode>();
        std::uint8_t lengths[kLiteralLengthSymbols];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        unsigned literalDepth, distanceDepth;
        inflate_table::CodeLengths literalSet(lengths, kLiteralLengthSymbols);
        literalSet.collect();
        buildTree(c->literalLengthTree, literalSet, 15, literalDepth);
        std::uint8_t distanceLengths[kDistanceSymbols];
        std::memset(distanceLengths, 5, kDistanceSymbols);
        inflate_table::CodeLengths distanceSet(distanceLengths, kDistanceSymbols);
        distanceSet.collect();
        buildTree(c->distanceTree, distanceSet, 15, distanceDepth);
        inflate_table::buildLiteralLengthTable(c->literalLengthTree, literalDepth, c->tables);
        inflate_table::buildDistanceTable(c->distanceTree, distanceDepth, c->tables);
        return c;
    }();
    return *code;
}

// The code lengths of one alphabet in storage of their own, so that they outlive
// the block that read them.
template <unsigned N>
struct OwnedLengths {
    std::uint8_t lengths[N];
    inflate_table::CodeLengths set{lengths, N};

    OwnedLengths() {}  // left unset, not zeroed for every call: clear() readies them
    OwnedLengths(const OwnedLengths&) = delete;  // the set points into this one's lengths
    OwnedLengths& operator=(const OwnedLengths&) = delete;

    // All lengths 0, no symbol listed.
    void clear() {
        std::memset(lengths, 0, N);
        set.runCount = 0;
        std::memset(set.countOfLength, 0, sizeof set.countOfLength);
    }
};

// A code tree that a block has settled but not yet placed in the record. Where a
// block's lengths are prefix-free its tables follow from the lengths alone and
// decode nearly every item, so the tree is built only when the walk first needs
// it, or when the call ends, as the record then shows what the last blocks built.
// A block that fails before its own build leaves the earlier block's tree still
// waiting, so a block reads its lengths into the one of two sets that the waiting
// tree does not use.
template <unsigned N, unsigned MaxLength>
struct WaitingTree {
    OwnedLengths<N> sets[2];
    const inflate_table::CodeLengths* lengths = nullptr;  // to build from, or
    const std::vector<std::uint32_t>* copy = nullptr;     // to copy; neither: placed

    // All lengths 0, for a block to read into.
    OwnedLengths<N>& fresh() {
        OwnedLengths<N>& s = lengths == &sets[0].set ? sets[1] : sets[0];
        s.clear();
        return s;
    }
    // The block's tree, from the lengths it read into fresh(): left waiting when
    // the build would succeed with prefix-free codes, else built at once, as it
    // may fail or leave misplaced codes. Returns false when the build fails;
    // `depth` as buildTree gives it.
    bool settle(std::vector<std::uint32_t>& tree, const OwnedLengths<N>& read, unsigned& depth) {
        copy = nullptr;
        depth = prefixFreeDepth(read.set, MaxLength);
        if (depth != 0) {
            lengths = &read.set;
            return true;
        }
        lengths = nullptr;
        return buildTree(tree, read.set, MaxLength, depth);
    }
    void waitFor(const std::vector<std::uint32_t>& built) {
        lengths = nullptr;
        copy = &built;
    }
    void place(std::vector<std::uint32_t>& tree) {
        if (copy != nullptr) {
            tree = *copy;
        } else if (lengths != nullptr) {
            unsigned depth;
            buildTree(tree, *lengths, MaxLength, depth);  // succeeds: settle tested it
        }
        lengths = nullptr;
        copy = nullptr;
    }
};

struct Inflate {
    PngInflater& z;
    BitReader br;
    Output out;
    std::unique_ptr<CodeTables> dynamicTables;
    WaitingTree<kLiteralLengthSymbols, 15> literalLengthTree{};
    WaitingTree<kDistanceSymbols, 15> distanceTree{};
    WaitingTree<kCodeLengthSymbols, 7> codeLengthTree{};

    // Places the trees that the walk of a block's data uses.
    void placeBlockTrees() {
        literalLengthTree.place(z.literalLengthTree);
        distanceTree.place(z.distanceTree);
    }
    int storedBlock();
    int fixedBlock();
    int dynamicBlock();
    int blockData(const CodeTables& tables);
    int fastItems(const CodeTables& tables);
    int carefulItem();
    int run();
};

int Inflate::storedBlock() {
    // Spans hold whole bytes, so a byte boundary of the span is one of the stream.
    br.p = (br.p + 7) & ~std::size_t(7);
    const std::size_t bytesLeft = (br.endBits - br.p) >> 3;
    if (bytesLeft < 4) return kInflateErrorBlockHeaderPastData;
    unsigned char d[4];
    br.gather(d, 4);
    std::size_t len = d[0] | (d[1] << 8);
    std::size_t nlen = d[2] | (d[3] << 8);
    if (len + nlen != 65535) return kInflateErrorStoredLength;
    const std::size_t end = out.total() + len;
    if (end > out.logical) {
        if (end > out.ceiling) return kInflateErrorOutputTooLarge;
        out.logical = end;
    }
    if (len > bytesLeft - 4) return kInflateErrorStoredDataPastData;
    br.p += 4 * 8;
    // The data straight from the spans, a span's part at a time.
    while (len != 0) {
        br.settle();
        const std::size_t inSpan = (br.bitCount - br.p) >> 3;
        const std::size_t part = len < inSpan ? len : inSpan;
        out.storeBytes(br.data + (br.p >> 3), part);
        br.p += part * 8;
        len -= part;
    }
    return 0;
}

int Inflate::fixedBlock() {
    const FixedCode& fixed = fixedCode();
    literalLengthTree.waitFor(fixed.literalLengthTree);
    distanceTree.waitFor(fixed.distanceTree);
    return blockData(fixed.tables);
}

int Inflate::dynamicBlock() {
    std::uint32_t hlit, hdist, hclen;
    if (!br.field(5, hlit) || !br.field(5, hdist) || !br.field(4, hclen))
        return kInflateErrorDynamicHeaderPastData;
    OwnedLengths<kCodeLengthSymbols>& codeLengthLengths = codeLengthTree.fresh();
    for (unsigned i = 0; i < hclen + 4; ++i) {
        std::uint32_t v;
        if (!br.field(3, v)) return kInflateErrorDynamicHeaderPastData;
        codeLengthLengths.lengths[kCodeLengthOrder[i]] = std::uint8_t(v);
    }
    unsigned depth;
    const inflate_table::CodeLengths& codeLengthSet = codeLengthLengths.set;
    codeLengthLengths.set.collect();
    if (!codeLengthTree.settle(z.codeLengthTree, codeLengthLengths, depth))
        return kInflateErrorTreeOverSubscribed;
    // A prefix-free code-length code also gets a table of the next 7 bits: the
    // symbol and its length, or 0 where the walk must decide (bits that match no
    // code, or too few bits left to look them up).
    std::uint16_t codeLengthTable[128];
    const bool useTable = depth != 0;
    if (useTable) {
        std::memset(codeLengthTable, 0, sizeof codeLengthTable);
        std::uint32_t nextCode[8] = {};
        for (unsigned l = 2; l <= 7; ++l)
            nextCode[l] = 2 * (nextCode[l - 1] + codeLengthSet.countOfLength[l - 1]);
        for (unsigned symbol = 0; symbol < kCodeLengthSymbols; ++symbol) {
            const unsigned len = codeLengthLengths.lengths[symbol];
            if (len == 0) continue;
            const std::uint32_t code = nextCode[len]++;
            std::uint32_t reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
            for (std::uint32_t i = reversed; i < 128; i += std::uint32_t(1) << len)
                codeLengthTable[i] = std::uint16_t(symbol << 4 | len);
        }
    }
    // The stream's next bits from br.p on, `aheadBits` of them (none when the
    // data end within 8 bytes): each step takes at most 14 (a code of up to 7 bits
    // and up to 7 extra bits), so one peek serves several steps.
    std::uint64_t ahead = 0;
    unsigned aheadBits = 0;
    auto codeLengthSymbol = [&]() -> int {
        if (aheadBits < 14) aheadBits = useTable && br.peek(ahead) ? 57 : 0;
        const unsigned e = aheadBits != 0 ? codeLengthTable[ahead & 127] : 0;
        if (e != 0) {
            const unsigned bits = e & 15;
            br.p += bits;
            ahead >>= bits;
            aheadBits -= bits;
            return int(e >> 4);
        }
        aheadBits = 0;
        codeLengthTree.place(z.codeLengthTree);
        return walkSymbol(z.codeLengthTree, br);
    };
    auto repeatBits = [&](unsigned n, std::uint32_t& extra) {
        if (aheadBits >= n) {
            extra = std::uint32_t(ahead & ((1u << n) - 1));
            br.p += n;
            ahead >>= n;
            aheadBits -= n;
            return true;
        }
        aheadBits = 0;
        return br.field(n, extra);
    };

    // One sequence: literal/length lengths, then distance lengths. The symbols
    // that get a length are listed as they come.
    const unsigned total = hlit + 257 + hdist + 1;
    const unsigned literalCount = hlit + 257;
    OwnedLengths<kLiteralLengthSymbols>& literalRead = literalLengthTree.fresh();
    OwnedLengths<kDistanceSymbols>& distanceRead = distanceTree.fresh();
    std::uint8_t* const literalLengths = literalRead.lengths;
    std::uint8_t* const distanceLengths = distanceRead.lengths;
    inflate_table::CodeLengths& literalSet = literalRead.set;
    inflate_table::CodeLengths& distanceSet = distanceRead.set;
    // Entries i to i + count - 1 of the sequence (count at most 6: a repeat of a
    // nonzero length), of one nonzero length.
    auto setRun = [&](unsigned i, unsigned count, std::uint8_t length) {
        if (i < literalCount) {
            const unsigned part = count < literalCount - i ? count : literalCount - i;
            for (unsigned k = 0; k < part; ++k) literalLengths[i + k] = length;
            literalSet.addRun(i, part, length);
            i += part;
            count -= part;
            if (count == 0) return;
        }
        for (unsigned k = 0; k < count; ++k) distanceLengths[i - literalCount + k] = length;
        distanceSet.addRun(i - literalCount, count, length);
    };
    std::uint8_t previous = 0;
    for (unsigned i = 0; i < total;) {
        int sym = codeLengthSymbol();
        if (sym < 0) return -sym;
        if (sym < 16) {
            if (sym != 0) {
                if (i < literalCount) {
                    literalLengths[i] = std::uint8_t(sym);
                    literalSet.add(i, unsigned(sym));
                } else {
                    distanceLengths[i - literalCount] = std::uint8_t(sym);
                    distanceSet.add(i - literalCount, unsigned(sym));
                }
            }
            previous = std::uint8_t(sym);
            ++i;
            continue;
        }
        if (sym == 16 && i == 0) return kInflateErrorRepeat16First;
        static constexpr unsigned kExtraBits[3] = {2, 3, 7};
        static constexpr unsigned kBase[3] = {3, 3, 11};
        static constexpr int kOverrun[3] = {kInflateErrorRepeat16Overrun,
                                            kInflateErrorRepeat17Overrun,
                                            kInflateErrorRepeat18Overrun};
        std::uint32_t extra;
        if (!repeatBits(kExtraBits[sym - 16], extra)) return kInflateErrorRepeatBitsPastData;
        unsigned count = kBase[sym - 16] + extra;
        if (count > total - i) return kOverrun[sym - 16];
        if (sym != 16) previous = 0;
        if (previous != 0) setRun(i, count, previous);
        i += count;
    }

    if (literalLengths[256] == 0) return kInflateErrorNoEndOfBlock;
    unsigned literalDepth, distanceDepth;
    if (!literalLengthTree.settle(z.literalLengthTree, literalRead, literalDepth) ||
        !distanceTree.settle(z.distanceTree, distanceRead, distanceDepth))
        return kInflateErrorTreeOverSubscribed;
    // Not value-initialised: the builds fill every entry that a lookup reaches.
    if (!dynamicTables) dynamicTables.reset(new CodeTables);
    if (literalDepth != 0)
        inflate_table::buildLiteralLengthTableFromLengths(literalSet, literalDepth, *dynamicTables);
    else
        inflate_table::buildLiteralLengthTable(z.literalLengthTree, literalDepth, *dynamicTables);
    if (distanceDepth != 0)
        inflate_table::buildDistanceTableFromLengths(distanceSet, distanceDepth, *dynamicTables);
    else
        inflate_table::buildDistanceTable(z.distanceTree, distanceDepth, *dynamicTables);
    return blockData(*dynamicTables);
}

int Inflate::blockData(const CodeTables& tables) {
    for (;;) {
        if (fastItems(tables) == 0) return 0;
        placeBlockTrees();
        int result = carefulItem();
        if (result >= 0) return result;
    }
}

// What the fast loop works on, and leaves: the bit position p, the output
// position pos, and 0 at the end of the block or -1 for the walk to take over.
struct FastRun {
    const unsigned char* data;
    std::size_t dataBytes;
    std::size_t p;
    unsigned char* out;
    std::size_t pos;
    std::size_t end;  // no item starts at or past this output position
    const CodeTables* tables;
    // Whether each copy puts back the bytes it writes past its end.
    bool restores;
    // Left by the run: the bytes from here on are as they were.
    std::size_t frontier;
};

// Decodes items through the tables while the input and the output have room
// for a whole item, and stops at the end of the block or, with p at the first
// item not decoded, where the exact walk must take over.
//
// Margins. An item takes at most 15 + 5 + 15 + 13 = 48 bits (length code, its
// extra bits, distance code, its extra bits). Each refill leaves 56 to 63 bits
// in the buffer and reads 8 bytes from `next`; the loop refills before its
// first item and at the end of every item, and starts an item only while 16
// bytes of input remain from `next` (8 would do; the slack costs nothing). Every bit
// taken therefore lies within the data, and the walk, given the same bits, would
// end in the same place: the data cannot run out inside an item here. The entry
// of the next item is looked up ahead, while 11 bits (the widest primary index)
// are known to be in the buffer: after up to three literals (the first may come
// from a subtable, 15 bits, the others from the primary table, 11 bits each: 37
// bits of 56), or after the refill that follows a distance. An item writes at most 258 bytes and a
// copy up to kWideSlack - 1 more, rubbish for the caller to put right; `end` keeps that within
// the buffer and below the
// growth that the walk would make (Output::fastEnd), so nothing here grows the output or meets the
// ceiling.
//
// bitCount's low 6 bits count the bits in the buffer; whole entries are
// subtracted from it, so its upper bits hold rubbish. Shifts take their count
// modulo 64, which the `& 63` spells out and the compiler drops.
template <bool kBmi2, bool kRestoring>
[[gnu::always_inline]] inline int fastLoop(FastRun& run) {
    using namespace inflate_table;
    if (run.dataBytes < 16) return -1;
    // Few values stay in registers: the buffer, its count, the input and output
    // pointers, the tables, the entry at hand and a count of the items that may
    // start before a bound needs looking at.
    const unsigned char* const lastItem = run.data + run.dataBytes - 16;
    const unsigned char* next = run.data + (run.p >> 3);
    unsigned char* const outStart = run.out;
    unsigned char* const outEnd = run.out + run.end;
    unsigned char* op = run.out + run.pos;
    const CodeTables& t = *run.tables;
    // An item reads at most 6 bytes (48 bits) and writes at most 258, so this
    // many items start within both bounds.
    auto itemsWithinBounds = [&] {
        if (next > lastItem || op >= outEnd) return std::size_t(0);
        const std::size_t byInput = std::size_t(lastItem - next) / 6 + 1;
        const std::size_t byOutput = std::size_t(outEnd - op - 1) / 258 + 1;
        return byInput < byOutput ? byInput : byOutput;
    };
    std::size_t items = itemsWithinBounds();
    if (items == 0) return -1;

    // Bits above bitCount are the stream's next bits or zero, so or-ing in a
    // reload of the same bytes keeps them right.
    std::uint64_t bits = load64(next) >> (run.p & 7);
    std::uint32_t bitCount = 56 - std::uint32_t(run.p & 7);
    next += 7;
    auto refill = [&] {
        bits |= load64(next) << (bitCount & 63);
        next += 7 - ((bitCount >> 3) & 7);
        bitCount |= 56;
    };
    auto take = [&](std::uint32_t e) {
        bits >>= (e & 63);
        bitCount -= e;
    };
    // Base plus the extra bits, which lie between the code's bits and the
    // entry's whole bits in the buffer as it was before the entry was taken.
    // (The kind bits above the code's bits are 0 in a length or a distance.)
    auto valueWithExtra = [](std::uint32_t e, std::uint64_t before) {
        std::uint64_t low;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if constexpr (kBmi2) {
            // BZHI keeps the bits below the index in the entry's low byte.
            __asm__("bzhi %2, %1, %0" : "=r"(low) : "r"(before), "r"(std::uint64_t(e)));
        } else
#endif
        {
            low = before & ((std::uint64_t(1) << (e & 63)) - 1);
        }
        return std::size_t(valueOf(e)) + std::size_t(low >> ((e >> 8) & 63));
    };

    int result = -1;
    refill();
    std::uint32_t e = t.literalLength[bits & t.literalLengthMask];
    for (;;) {
        // Every item ends with a refill, so one starts with 56 bits or more.
        if (--items == 0) {
            items = itemsWithinBounds();
            if (items == 0) break;
        }
        if ((e & (kLiteralFlag | kSpecialLiteralLength)) != 0) {
            if ((e & kSpecialLiteralLength) != 0) {
                if (kindOf(e) == kSubtable)
                    e = t.literalLength[specialValueOf(e) +
                                        ((bits >> bitsOf(e)) & ((1u << codeBitsOf(e)) - 1))];
                if ((e & kSpecialLiteralLength) != 0) {
                    const std::uint32_t kind = kindOf(e);
                    if (kind == kEnd) {
                        take(e);
                        result = 0;
                        break;
                    }
                    if (kind != kSkip) break;  // slow: the walk decides, from this item's start
                    take(e);
                    e = t.literalLength[bits & t.literalLengthMask];
                    refill();
                    continue;
                }
            }
            if ((e & kLiteralFlag) != 0) {
                take(e);
                op[0] = (unsigned char)(e >> 16);
                e = t.literalLength[bits & t.literalLengthMask];
                if ((e & kLiteralFlag) == 0) {
                    op += 1;
                    refill();
                    continue;
                }
                take(e);
                op[1] = (unsigned char)(e >> 16);
                e = t.literalLength[bits & t.literalLengthMask];
                if ((e & kLiteralFlag) == 0) {
                    op += 2;
                    refill();
                    continue;
                }
                take(e);
                op[2] = (unsigned char)(e >> 16);
                op += 3;
                e = t.literalLength[bits & t.literalLengthMask];
                refill();
                continue;
            }
        }

        // A length. A bail-out below gives back the bits taken, so that the walk
        // starts at this item.
        std::uint64_t before = bits;
        take(e);
        const std::size_t length = valueWithExtra(e, before);
        std::uint32_t d = t.distance[bits & t.distanceMask];
        if ((d & kSpecialDistance) != 0) {
            if (kindOf(d) == kSubtable)
                d = t.distance[specialValueOf(d) +
                               ((bits >> bitsOf(d)) & ((1u << codeBitsOf(d)) - 1))];
            if ((d & kSpecialDistance) != 0) {
                bitCount += e;
                break;
            }
        }
        before = bits;
        take(d);
        const std::size_t distance = valueWithExtra(d, before);
        if (distance > std::size_t(op - outStart)) {
            bitCount += e + d;
            break;
        }
        // The next entry from the bits left, which nearly always hold the next
        // code's primary bits; looked up again after the refill when they may not.
        // Either way the lookup need not wait for the refill.
        e = t.literalLength[bits & t.literalLengthMask];
        const bool fewBits = (bitCount & 63) < t.literalLengthBits;
        refill();
        if (fewBits) e = t.literalLength[bits & t.literalLengthMask];
        const bool eightWritten = op - outStart >= 8;
        if constexpr (kRestoring)
            copyFast(op, distance, length, eightWritten);
        else
            copyWords(op, distance, length, eightWritten);
        op += length;
    }
    run.p = std::size_t(next - run.data) * 8 - (bitCount & 63);
    run.pos = std::size_t(op - outStart);
    // Up to here the last copy may have left rubbish (none when it put it back).
    run.frontier = kRestoring ? run.pos : run.pos + kWideSlack;
    return result;
}

int fastLoopPlain(FastRun& run) {
    return run.restores ? fastLoop<false, true>(run) : fastLoop<false, false>(run);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUORV_NO_SIMD)
// The same loop with BMI2's shifts and masks, which take a shift or a mask
// width from any register and leave the flags alone, and copies through AVX2's
// 32-byte registers; chosen at run time, as most x86-64 processors since 2013
// have both.
[[gnu::target("avx2,bmi2")]] int fastLoopAvx2(FastRun& run) {
    return run.restores ? fastLoop<true, true>(run) : fastLoop<true, false>(run);
}

int fastLoopChosen(FastRun& run) {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return hasAvx2 ? fastLoopAvx2(run) : fastLoopPlain(run);
}
#else
int fastLoopChosen(FastRun& run) {
    return fastLoopPlain(run);
}
#endif

// The fast loop runs on a span's own bytes while 16 of them remain ahead of its
// input pointer, which keeps up to 8 bytes in its buffer: it stops with fewer than
// kSeamBytes = 16 + 8 bytes of the span from p's byte on. Across a seam it runs on a
// copy of the stream's next kBridgeBytes bytes (gathered from as many spans as they
// lie in), which are the very bytes of the stream, so it decodes as on the joined
// data. On the copy it stops for want of input only with p's byte past
// kBridgeBytes - kSeamBytes, at least kSeamBytes beyond where it started, which was
// under kSeamBytes before the seam: so it ends past the seam, unless an item for the
// walk or the output's margin stops it first, or the stream ends within the copy.
constexpr std::size_t kSeamBytes = 16 + 8;
constexpr std::size_t kBridgeBytes = 64;
static_assert(kBridgeBytes - kSeamBytes >= kSeamBytes, "the bridge reaches past the seam");

int Inflate::fastItems(const CodeTables& tables) {
    for (;;) {
        br.settle();
        FastRun run{br.data, br.bitCount >> 3,      br.p, out.buf, out.pos, out.fastEnd(),
                    &tables, out.fastRunRestores(), 0};
        int result = fastLoopChosen(run);
        br.p = run.p;
        out.pos = run.pos;
        out.cleanAfterFastRun(run.frontier);
        if (result != -1) return result;
        if (!br.moreSpans() || (br.bitCount >> 3) - (br.p >> 3) >= kSeamBytes) return -1;

        unsigned char bridge[kBridgeBytes];
        const std::size_t start = br.p & 7;
        const std::size_t bytes = br.gather(bridge, kBridgeBytes);
        FastRun across{bridge,  bytes,         start,   out.buf,
                       out.pos, out.fastEnd(), &tables, out.fastRunRestores(),
                       0};
        result = fastLoopChosen(across);
        const bool moved = across.p != start;
        br.p += across.p - start;
        out.pos = across.pos;
        out.cleanAfterFastRun(across.frontier);
        if (result != -1 || !moved) return result;
    }
}

// Decodes one item by walking the trees bit by bit: -1 to go on, 0 at the end
// of the block, otherwise the error number.
int Inflate::carefulItem() {
    int sym = walkSymbol(z.literalLengthTree, br);
    if (sym < 0) return -sym;
    if (sym < 256) {
        if (out.total() >= out.logical && !out.doubleFor(out.total() + 1))
            return kInflateErrorOutputTooLarge;
        out.roomFor(1);
        out.buf[out.pos++] = (unsigned char)sym;
        return -1;
    }
    if (sym == 256) return 0;
    if (sym > 285) return -1;  // 286 and 287 carry nothing

    std::uint32_t extra;
    if (!br.field(kInflateLengthExtra[sym - 257], extra)) return kInflateErrorExtraBitsPastData;
    std::size_t length = kInflateLengthBase[sym - 257] + extra;
    int dsym = walkSymbol(z.distanceTree, br);
    if (dsym < 0) return -dsym;
    if (dsym >= 30) return kInflateErrorDistanceSymbol;
    if (!br.field(kInflateDistanceExtra[dsym], extra)) return kInflateErrorExtraBitsPastData;
    std::size_t distance = kInflateDistanceBase[dsym] + extra;
    if (distance > out.total()) return kInflateErrorDistanceTooFar;
    if (out.total() + length >= out.logical && !out.doubleFor(out.total() + length))
        return kInflateErrorOutputTooLarge;
    out.roomFor(length);
    copyExact(out.buf + out.pos, distance, length);
    out.pos += length;
    return -1;
}

int Inflate::run() {
    for (;;) {
        std::uint32_t final, type;
        if (!br.field(1, final) || !br.field(2, type)) return kInflateErrorBlockHeaderPastData;
        int err = 0;
        switch (type) {
            case 0:
                err = storedBlock();
                break;
            case 1:
                err = fixedBlock();
                break;
            case 2:
                err = dynamicBlock();
                break;
            default:
                return kInflateErrorBlockType;
        }
        if (err != 0 || final) return err;
    }
}

}  // namespace

void PngInflater::inflate(std::vector<unsigned char>& out, const std::vector<unsigned char>& in) {
    inflateBounded(out, in, SIZE_MAX, kMaxOutputBytes);
}

void PngInflater::inflateWithCeiling(std::vector<unsigned char>& out,
                                     const std::vector<unsigned char>& in,
                                     std::size_t maxOutputBytes) {
    inflateBounded(out, in, SIZE_MAX, maxOutputBytes);
}

std::size_t PngInflater::inflateBounded(std::vector<unsigned char>& out,
                                        const std::vector<unsigned char>& in, std::size_t keepBytes,
                                        std::size_t maxOutputBytes) {
    const InflateSpan whole{in.data(), in.size()};
    return inflateBounded(out, &whole, 1, keepBytes, maxOutputBytes);
}

namespace {

// Both entries: decodes the spans into `output` and leaves the record as every call does.
std::size_t inflateSpans(PngInflater& z, const InflateSpan* spans, std::size_t spanCount,
                         Output&& output) {
    z.error = 0;
    std::size_t totalBytes = 0;
    for (std::size_t k = 0; k < spanCount; ++k) totalBytes += spans[k].size;
    // The caller guarantees the two header bytes; a shorter stream reads as no data.
    Inflate state{z, BitReader(spans, spanCount, totalBytes, 16), std::move(output), nullptr};
    z.error = state.run();
    state.placeBlockTrees();
    state.codeLengthTree.place(z.codeLengthTree);
    return state.out.finish(z.error == 0);
}

// What inflateInto's window holds beside the reach or the sink's tail: room for the
// output expected, within these bounds.
constexpr std::size_t kSinkRoomLeast = 64 * 1024;
constexpr std::size_t kSinkRoomMost = 256 * 1024;

}  // namespace

std::size_t PngInflater::inflateBounded(std::vector<unsigned char>& out, const InflateSpan* spans,
                                        std::size_t spanCount, std::size_t keepBytes,
                                        std::size_t maxOutputBytes) {
    return inflateSpans(*this, spans, spanCount, Output(out, keepBytes, maxOutputBytes));
}

std::size_t PngInflater::inflateInto(InflateSink& sink, const InflateSpan* spans,
                                     std::size_t spanCount, std::size_t sinkTail,
                                     std::size_t expectedBytes, std::size_t maxOutputBytes) {
    std::vector<unsigned char> none;
    Output output(none, 0, maxOutputBytes);
    // The window holds the reach or the sink's tail, and room for long runs of
    // output between hand-overs: each one stops the fast loop, and the sink works on
    // what the window holds while it is still in cache.
    const std::size_t held = sinkTail > Output::kReach ? sinkTail : Output::kReach;
    const std::size_t room = std::min(std::max(expectedBytes, kSinkRoomLeast), kSinkRoomMost);
    output.windowBytes = held + room;
    output.sink = &sink;
    return inflateSpans(*this, spans, spanCount, std::move(output));
}

}  // namespace quorv
