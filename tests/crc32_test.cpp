#include "payload/crc32.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Bytes of every value in an irregular order, and long runs, so that the
// register goes through many states.
std::vector<uint8_t> Bytes(size_t size)
{
    std::vector<uint8_t> data(size);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        data[i] = (i / 4096) % 3 == 1 ? 0 : static_cast<uint8_t>(x);
    }
    return data;
}

// The checksum of pieces joined, from the pieces' checksums alone, is the
// checksum of the whole, whatever the cut (empty pieces included).
TEST(Crc32Combine, GivesTheChecksumOfThePiecesJoined)
{
    const std::vector<uint8_t> data = Bytes(300000);
    const uint32_t whole = Crc32(data.data(), data.size());
    const size_t cuts[] = {0, 1, 2, 3, 4, 7, 8, 255, 4096, 65537, 131072, 299999, 300000};
    for (size_t cut : cuts) {
        const uint32_t a = Crc32(data.data(), cut);
        const uint32_t b = Crc32(data.data() + cut, data.size() - cut);
        EXPECT_EQ(whole, Crc32Combine(a, b, data.size() - cut)) << "cut at " << cut;
    }
    // Ten pieces of uneven sizes, joined one after another from nothing.
    uint32_t joined = 0;
    size_t at = 0;
    for (size_t size : {1u, 17u, 0u, 4000u, 12345u, 3u, 100000u, 64u, 90000u}) {
        joined = Crc32Combine(joined, Crc32(data.data() + at, size), size);
        at += size;
    }
    joined = Crc32Combine(joined, Crc32(data.data() + at, data.size() - at), data.size() - at);
    EXPECT_EQ(whole, joined);
}

// Lengths of 4 GiB and more, as the streams of the largest inputs have:
// joining is associative, so (A B) C and A (B C) agree however long B and
// C are said to be.
TEST(Crc32Combine, HoldsForPiecesOfFourGibibytesAndMore)
{
    const uint32_t a = 0x12345678u, b = 0x9ABCDEF0u, c = 0x0F1E2D3Cu;
    const uint64_t lengths[] = {0xFFFFFFFFull, 0x100000000ull, 0x123456789ull, 5ull << 40};
    for (uint64_t lb : lengths)
        for (uint64_t lc : {uint64_t(1), uint64_t(4096), lb}) {
            EXPECT_EQ(Crc32Combine(Crc32Combine(a, b, lb), c, lc), Crc32Combine(a, Crc32Combine(b, c, lc), lb + lc))
                << lb << " " << lc;
        }
    // A piece of zeros of length n: its checksum joined with one of
    // length m, against the zeros' own checksums.
    const std::vector<uint8_t> zeros(5000, 0);
    EXPECT_EQ(Crc32(zeros.data(), 5000), Crc32Combine(Crc32(zeros.data(), 1904), Crc32(zeros.data(), 3096), 3096));
}

} // namespace
