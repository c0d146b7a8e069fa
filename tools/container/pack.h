// The image builder's payload: ten files compressed and joined into the
// marked container that the installer scans.
//
// Container: for each file index k = 0..9 the marker and the LZHUF stream of
// file k, then two markers (the final pair), then CR LF. The builder keeps
// the container's constraints: no stream contains the marker or ends with a
// proper prefix of it, no stream is empty, and the CRC-32 of the joined
// streams is never 0 (the installer reads 0 as a failed scan).
//
// Nothing here holds a file or a stream whole, so memory stays the same
// whatever the inputs' sizes: the inputs stay open and are read in pieces
// (from the start again for another variant and for the proof); each
// stream goes to a scratch file as the encoder hands it out, with its size
// and CRC-32, from which the payload's CRC-32 is joined; the container is
// written in pieces, and its proof reads the written file back in pieces.
#ifndef VELK_TOOLS_PACK_H
#define VELK_TOOLS_PACK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "payload/install_file_table.h"
#include "payload/payload_scan.h"
#include "tools/system/file_io.h"
#include "tools/encoder/lzhuf_encoder.h"

// A stream in a scratch file of its own.
struct PackedStream {
    FILE* file = nullptr; // length header and code bits; null until made
    uint64_t size = 0;
    uint32_t crc = 0;     // CRC-32 of the stream alone
};

struct PackedFile {
    std::string name;
    InputFile input;      // open from OpenPayloadInputs to ClosePayload
    PackedStream stream;
    unsigned variant = 0; // encoder variant that gave a clean result
};

// The ten files and their streams. It owns open files: never copied, and
// closed with ClosePayload.
struct PackedPayload {
    PackedFile files[kInstallFileCount];
    uint64_t size = 0; // the whole container
    uint32_t crc = 0;  // CRC-32 of the ten streams joined
};

// Opens the ten files of the install file table in `dir` by their exact
// names (none may be empty or larger than a stream can describe), into a
// payload that is new or closed. ToolOk, or an error naming the file and
// the problem (the payload is then closed).
int OpenPayloadInputs(const std::string& dir, PackedPayload* payload, std::string* error);

// Closes the inputs and the streams' scratch files (their sizes and CRCs
// stay, for the listing).
void ClosePayload(PackedPayload* payload);

// What the payload's CRC-32 must not be. 0 is always refused (the installer
// cannot tell it from a failed scan); the rules refuse more.
struct CrcRules {
    uint32_t forbiddenCrc;                      // one more value to refuse; 0: none
    int avoidMarkerHead;                        // refuse a CRC any of whose four little-endian
                                                // bytes is the marker's first character, so that
                                                // the CRC stored in the image never starts a marker
    int (*refuse)(uint32_t crc, void* context); // any further rule (1: refuse); null: none
    void* context;
};

// 1 when the rules allow `crc` as the payload's checksum.
int CrcAllowed(const CrcRules& rules, uint32_t crc);

// Compresses the inputs into their streams, steering the CRC by the rules:
// when the default encodings give a refused CRC, one file at a time is
// encoded in another of its clean variants (the last file first, every
// variant of every file before giving up) until the CRC is allowed. ToolOk;
// ToolMalformed with a message naming the file or saying that no encoding
// gives an allowed CRC; ToolIoError when a file cannot be read or a scratch
// file written.
int BuildPayload(PackedPayload* payload, std::string* error, const CrcRules& rules);

// The same with one value to refuse besides 0 (tests use it to exercise
// the steering) and, when given, `crcUsable`, which must accept the
// checksum too.
int BuildPayload(PackedPayload* payload, std::string* error, uint32_t forbiddenCrc = 0,
                 int (*crcUsable)(uint32_t crc) = NULL);

// Writes the container of the built streams to `sink`, piece by piece.
int WritePayload(const PackedPayload& payload, const PieceSink& sink, std::string* error);

// Proves a written container, read from the start of `container`:
// scanning it as the installer does yields exactly ten segments of the
// streams' sizes, the final pair and the CRC; and reading it again, it
// holds the markers, the final pair and CR LF where they belong and each
// segment decodes back to its input, read again. ToolOk, ToolMalformed
// with the reason, or ToolIoError.
int ProvePayload(FILE* container, PackedPayload* payload, std::string* error);

// The first part of a proof: the installer's own scan of a written
// container or installer, from the start of `file`, meets the first marker
// just before `payloadAt` + 4 and finds exactly ten segments of the
// streams' sizes, the final pair and the payload's CRC. ToolOk,
// ToolMalformed with the reason, or ToolIoError; `report` gets what the
// scan saw.
int ScanWritten(FILE* file, const PackedPayload& payload, uint64_t payloadAt, PayloadScanReport* report,
                std::string* error);

// The second part of a proof: reads the container from `file`'s position
// (its first marker), passing every byte read to `seen` (may be null) too,
// and checks its layout and every segment as ProvePayload does.
int ProveSegments(FILE* file, PackedPayload* payload, const PieceSink* seen, std::string* error);

// Encodes the whole of `input`, read from its start, into one stream handed
// to `sink` (the plain stream with `marker` null, else the clean segment in
// `variant`), with its size and CRC in `info`. ToolOk; ToolIoError when
// the input cannot be read or the sink fails, with the line in `error`;
// ToolMalformed when the encoder gives no stream (`info->problem` says why).
int EncodeInput(InputFile* input, const char* marker, unsigned variant, const PieceSink& sink,
                LzhufStreamInfo* info, std::string* error);

// Decodes one stream (length header first) of `size` bytes from `in` into
// `out`, once, and says how many bytes it wrote. A stream whose code bits
// run out before its declared length is refused as truncated, and so is
// one whose last match runs past that length (which the installer would
// write whole); either way the decoding stops at once, so a huge declared
// length costs no more than the stream's own bits. Errors name `inName`
// (the stream's faults, read errors) or `outName` (write errors).
int DecodeStream(FILE* in, uint64_t size, const std::string& inName, FILE* out, const std::string& outName,
                 uint64_t* written, std::string* error);

// The C++ header holding the payload's CRC for the installer build.
std::string CrcHeaderText(uint32_t crc);

#endif
