// Generated data that compresses as program code does, for the tests that
// need inputs of any size: runs of literals drawn mostly from a small
// alphabet, and copies of earlier data at distances up to 16 KiB, some
// beyond the encoder's 4 KiB window. The same seed gives the same bytes.
#ifndef VELK_TESTS_PROGRAM_LIKE_DATA_H
#define VELK_TESTS_PROGRAM_LIKE_DATA_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ProgramLikeData {
    static const size_t kHistory = 1 << 16; // power of two
    uint32_t x = 12345;
    uint64_t made = 0;
    uint32_t copyLeft = 0;
    uint32_t copyDistance = 0;
    uint8_t history[kHistory];
};

inline uint32_t NextRandom(ProgramLikeData* g)
{
    g->x = g->x * 1103515245u + 12345u;
    return g->x >> 8;
}

inline uint8_t NextProgramLikeByte(ProgramLikeData* g)
{
    if (g->copyLeft == 0 && g->made >= 64) {
        const uint32_t r = NextRandom(g);
        if (r % 5 == 0) {
            g->copyLeft = 3 + (r >> 3) % 40;
            const uint64_t reach = g->made < 16384 ? g->made : 16384;
            g->copyDistance = 1 + (uint32_t)((r >> 9) % reach);
        }
    }
    uint8_t b;
    if (g->copyLeft > 0) {
        g->copyLeft--;
        b = g->history[(g->made - g->copyDistance) & (ProgramLikeData::kHistory - 1)];
    } else {
        const uint32_t r = NextRandom(g);
        b = (uint8_t)((r >> 8) % 4 == 0 ? r : r & 0x0F);
    }
    g->history[g->made & (ProgramLikeData::kHistory - 1)] = b;
    g->made++;
    return b;
}

inline void NextProgramLikeBytes(ProgramLikeData* g, uint8_t* buffer, size_t size)
{
    for (size_t i = 0; i < size; i++)
        buffer[i] = NextProgramLikeByte(g);
}

// Writes `size` bytes from a fresh generator to `path`; false when that
// failed.
inline bool WriteProgramLikeFile(const char* path, uint64_t size)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    static ProgramLikeData g;
    g = ProgramLikeData();
    static uint8_t piece[1 << 16];
    bool ok = true;
    for (uint64_t done = 0; ok && done < size; done += sizeof piece) {
        size_t n = size - done < sizeof piece ? (size_t)(size - done) : sizeof piece;
        NextProgramLikeBytes(&g, piece, n);
        ok = fwrite(piece, 1, n, f) == n;
    }
    return fclose(f) == 0 && ok;
}

#endif
