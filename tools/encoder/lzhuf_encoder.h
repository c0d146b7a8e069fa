// LZHUF encoder of the image builder (tools only, never part of the
// installer). Produces streams that the installer's DecodeSegment reads.
//
// The encoder streams: it reads its input through a source and hands the
// stream out through a sink as the stream becomes final, so that its memory
// stays the same whatever the input's size (a few MiB; see
// EncodeLzhufStream). The vector functions below are wrappers of it.
#ifndef VELK_TOOLS_LZHUF_ENCODER_H
#define VELK_TOOLS_LZHUF_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Why an encoding gave no stream.
enum CleanSegmentProblem {
    CleanSegmentOk = 0,
    CleanSegmentBadArguments = 1,       // no data or output, or an unusable marker
    CleanSegmentHeaderHoldsMarker = 2,  // the length header holds the marker: no clean encoding exists
    CleanSegmentHeaderStartsMarker = 3, // a marker from the header into the code cannot be avoided
    CleanSegmentNoRepair = 4,           // no clean encoding found within the repair attempts
    CleanSegmentNoSuchVariant = 5,      // fewer clean variants than the one asked for
    CleanSegmentSourceFailed = 6,       // the source gave less than the declared size
    CleanSegmentSinkFailed = 7,         // the sink refused part of the stream
};

// One line for a CleanSegmentProblem, for the packer's messages.
const char* CleanSegmentProblemText(int problem);

// Where a streaming encoding reads its input. `read` puts the next input
// bytes, at most `capacity` of them, at `buffer` and returns how many it put
// there (1 to `capacity`). It is never asked for more than the declared size
// still owes, in pieces of at most 64 KiB; a return of 0 (the input ended
// early or could not be read: the source keeps its own record of why) ends
// the encoding with CleanSegmentSourceFailed. The encoder reads at most
// about 64 KiB ahead of what it has coded, so a source that counts what it
// has given can report the encoding's progress.
struct LzhufSource {
    size_t (*read)(void* context, uint8_t* buffer, size_t capacity);
    void* context;
};

// Where a streaming encoding hands out its stream: `write` takes the next
// `count` bytes of the stream in order, length header first, and returns 1;
// 0 ends the encoding with CleanSegmentSinkFailed. A byte is handed out only
// once nothing can change it any more: the encoder holds back the bytes that
// a marker repair may still take back (those coded from the last 32 chunks
// of 2 KiB of input) and hands them out when they fall behind that reach, or
// at the end. After a failed encoding the sink holds a partial stream, which
// the caller throws away.
struct LzhufSink {
    int (*write)(void* context, const uint8_t* bytes, size_t count);
    void* context;
};

// What a streaming encoding produced.
struct LzhufStreamInfo {
    uint64_t size; // bytes handed to the sink, length header included
    uint32_t crc;  // their CRC-32 (as Crc32 of the whole stream gives it)
    int problem;   // CleanSegmentProblem: CleanSegmentOk on success
};

// Encodes `size` bytes read from `source` into one LZHUF stream handed out
// to `sink`. The length header comes from `size` and goes out first; the
// source is read exactly `size` bytes, never more.
//
// With `marker` null this is the plain stream of EncodeLzhuf (`variant` must
// be 0), handed out chunk by chunk as it is coded. With a marker it is the
// clean segment of EncodeCleanSegment in the given variant, handed out 32
// chunks (64 KiB of input) behind the coding, the rest at the end: every
// variant differs from the default only there. Repairs and variants reach
// no further back than that: on the benchmark inputs, the sample and
// the benchmark payload neither ever needed to; a repair that would fails
// as CleanSegmentNoRepair, a variant as CleanSegmentNoSuchVariant, which on
// incompressible data (few decisions to change) comes after about twenty
// variants rather than a hundred. Re-encoding in another variant means
// reading the source again.
//
// Memory does not grow with `size`: the match finder's 320 KiB, a text
// window of a few hundred KiB, and with a marker what a repair may return
// to (match lists, tree states and decisions of the last 64 KiB of input):
// about 0.5 MiB plain, 3 to 5 MiB clean on program code or incompressible
// data, up to about 8 MiB on highly repetitive data (more matches listed
// per position). Time grows linearly with `size`.
//
// 1 ok; 0 on failure. `info` (may be null) gets the stream's size and CRC-32
// and the problem, CleanSegmentOk on success.
int EncodeLzhufStream(const LzhufSource* source, uint32_t size, const char* marker, unsigned variant,
                      const LzhufSink* sink, LzhufStreamInfo* info);

// One LZHUF stream: 4-byte little-endian length header, then the code bits.
// 1 ok, 0 failure (size 0 is a failure: the decoder rejects length 0).
// `out` is replaced, not appended to.
int EncodeLzhuf(const uint8_t* data, uint32_t size, std::vector<uint8_t>* out);

// Like EncodeLzhuf, but the whole stream, length header included, never
// contains `marker` (NUL-terminated, 1..4 chars, no repeated char) and
// never ends with a proper prefix of it. `variant` 0 gives the default
// encoding; each variant > 0 gives a different, equally valid and clean
// stream (the packer uses them to steer the payload's CRC): first those
// that differ only in the spare bits of the last byte, then re-encodings
// with one decision changed. A code that no decision can change and that
// ends with a marker prefix (a file of a byte or two: a lone 0xBF codes as
// "K") is followed by one byte more, which the decoder never reads; its
// variants are the other values of that byte. Deterministic: same inputs,
// same bytes.
// 1 ok; 0 on failure, and `problem` (may be null) says why; `out` is left
// as it was.
int EncodeCleanSegment(const uint8_t* data, uint32_t size, const char* marker, unsigned variant,
                       std::vector<uint8_t>* out, int* problem = nullptr);

#endif
