// Builds DEFLATE bit streams by hand for the inflater tests.
#pragma once

#include <cstdint>
#include <vector>

namespace quorv::test {

class BitWriter {
public:
    // Starts with a zlib header, which the inflater skips unread.
    BitWriter() : bytes_{0x78, 0x01} {}

    // A fixed-width field, least significant bit first.
    BitWriter& bits(std::uint32_t value, unsigned width) {
        for (unsigned k = 0; k < width; ++k) put((value >> k) & 1u);
        return *this;
    }
    // A Huffman code, most significant bit first.
    BitWriter& code(std::uint32_t value, unsigned length) {
        for (unsigned k = length; k-- > 0;) put((value >> k) & 1u);
        return *this;
    }
    BitWriter& header(bool final, unsigned type) { return bits(final ? 1 : 0, 1).bits(type, 2); }
    BitWriter& align() {
        used_ = 0;
        return *this;
    }
    BitWriter& byte(unsigned char b) {
        align();
        bytes_.push_back(b);
        return *this;
    }
    BitWriter& bytes(const std::vector<unsigned char>& b) {
        for (unsigned char c : b) byte(c);
        return *this;
    }

    // Fixed-code symbols of the literal/length and distance alphabets.
    BitWriter& fixedSymbol(unsigned s) {
        if (s < 144) return code(0x30 + s, 8);
        if (s < 256) return code(0x190 + s - 144, 9);
        if (s < 280) return code(s - 256, 7);
        return code(0xc0 + s - 280, 8);
    }
    BitWriter& fixedDistance(unsigned s) { return code(s, 5); }

    // Data bytes so far, header included.
    const std::vector<unsigned char>& stream() const { return bytes_; }
    std::size_t bitsWritten() const { return (bytes_.size() - 2) * 8 - (used_ ? 8 - used_ : 0); }

private:
    void put(unsigned b) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() |= (unsigned char)(b << used_);
        used_ = (used_ + 1) & 7;
    }

    std::vector<unsigned char> bytes_;
    unsigned used_ = 0;  // bits used in the last byte; 0 when it is full or absent
};

// Canonical codes for a set of code lengths, for writing streams with them.
inline std::vector<std::uint32_t> canonicalCodes(const std::vector<unsigned>& lengths) {
    std::uint32_t count[16] = {}, next[16] = {};
    for (unsigned l : lengths)
        if (l) ++count[l];
    for (int l = 1; l < 16; ++l) next[l] = 2 * (next[l - 1] + count[l - 1]);
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

}  // namespace quorv::test
