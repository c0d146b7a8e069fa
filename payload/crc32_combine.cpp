// Joining two CRC-32 values. The register after a piece of n bytes is its
// start times x^(8n), plus what the bytes add, modulo the polynomial; so
// crc(A B) is crc(A) times x^(8 |B|) plus crc(B), the pre- and
// post-conditioning of the two cancelling out. Polynomials are held
// reflected, as the table holds them: bit 31 is x^0, bit 30 is x^1, and so
// on.
#include "payload/crc32.h"

namespace {

const uint32_t kPolynomial = 0xEDB88320UL;
const uint32_t kOne = 0x80000000UL;     // x^0
const uint32_t kXToThe8 = 0x00800000UL; // x^8

// a times b, modulo the polynomial.
uint32_t MultiplyModulo(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t bit = kOne; bit != 0; bit >>= 1) {
        if (a & bit)
            product ^= b;
        b = b & 1 ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

} // namespace

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB)
{
    // x^(8 lengthB) by squaring: `square` runs through x^8, x^16, x^32, ...
    uint32_t power = kOne;
    for (uint32_t square = kXToThe8; lengthB != 0; lengthB >>= 1) {
        if (lengthB & 1)
            power = MultiplyModulo(power, square);
        square = MultiplyModulo(square, square);
    }
    return MultiplyModulo(power, crcA) ^ crcB;
}
