#include "core/util/byte_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace gridlark::block16 {
namespace {

// Every mask (and copy) against a byte-by-byte reference, over random blocks rich in the bytes
// looked for (this file is also built with GRIDLARK_NO_SIMD, which checks the portable form the
// same way).
TEST(ByteBlock, MasksMatchAByteByByteReference) {
    std::mt19937 random(7);
    const unsigned char interesting[] = {'"', ',', '\n', '\r', '\\', 'a',  'A',  'z',  'Z',  '[',
                                         '{', '@', 0x00, 0x1F, 0x20, 0x7F, 0x80, 0xC4, 0xB0, 0xFF};
    const AnyOf<1> quote({'"'});
    const AnyOf<3> lineEnds({'\n', '\r', '"'});
    const EqualIgnoringCase letter('a'), other('@');
    const PairsOf<2> pairs({{{0xC4, 0xB0}, {'"', '"'}}});
    unsigned char block[kSize + 1];  // seventeen bytes: what a pair mask reads
    for (int round = 0; round < 20000; ++round) {
        for (unsigned char& b : block) {
            b = random() % 2 ? interesting[random() % sizeof interesting] : static_cast<unsigned char>(random());
        }
        unsigned q = 0, ends = 0, a = 0, at = 0, control = 0, high = 0, pair = 0;
        for (std::size_t i = 0; i < kSize; ++i) {
            const unsigned char c = block[i + 1];
            const unsigned bit = 1u << i;
            if (c == '"') q |= bit;
            if (c == '\n' || c == '\r' || c == '"') ends |= bit;
            if (c == 'a' || c == 'A') a |= bit;
            if (c == '@') at |= bit;
            if (c < 0x20) control |= bit;
            if (c >= 0x80) high |= bit;
            const unsigned char x = block[i], y = block[i + 1];  // the pairs are read from `block` itself
            if ((x == 0xC4 && y == 0xB0) || (x == '"' && y == '"')) pair |= bit;
        }
        const unsigned char* p = block + 1;  // unaligned on purpose
        ASSERT_EQ(quote.mask(p), q);
        ASSERT_EQ(lineEnds.mask(p), ends);
        ASSERT_EQ(letter.mask(p), a);
        ASSERT_EQ(other.mask(p), at);  // '@' | 0x20 is '`': not a letter, matched as it is
        ASSERT_EQ(controlMask(p), control);
        ASSERT_EQ(highBitMask(p), high);
        ASSERT_EQ(pairs.mask(block), pair);
        // The forms that also copy the block, or may read past an object's end, give the same.
        const char* text = reinterpret_cast<const char*>(p);
        char copied[kSize] = {}, moved[kSize] = {};
        ASSERT_EQ(lineEnds.copyMasked(copied, text), ends);
        ASSERT_EQ(std::memcmp(copied, text, kSize), 0);
        ASSERT_EQ(quote.maskPastEnd(text), q);
        copyPastEnd(moved, text);
        ASSERT_EQ(std::memcmp(moved, text, kSize), 0);
    }
}

}  // namespace
}  // namespace gridlark::block16
