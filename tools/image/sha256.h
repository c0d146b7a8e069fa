// SHA-256 (FIPS 180-4), fed in pieces: the digest inspect compares with
// the one an Authenticode signature holds.
#ifndef VELK_TOOLS_SHA256_H
#define VELK_TOOLS_SHA256_H

#include <cstddef>
#include <cstdint>

struct Sha256 {
    uint32_t state[8];
    uint8_t block[64];
    size_t blockUsed;
    uint64_t length; // bytes fed
};

void StartSha256(Sha256* hash);
void AddSha256(Sha256* hash, const uint8_t* data, size_t size);
void FinishSha256(Sha256* hash, uint8_t digest[32]);

#endif
