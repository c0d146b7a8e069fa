/*
 * Packs the install files into the container and proves it. OpenPayloadInputs opens the ten
 * inputs. BuildPayload encodes each one into a scratch file and, when the joined CRC breaks the
 * rules, re-encodes one file at a time in other variants until the CRC is accepted. WritePayload
 * sends each marker and segment, then the final pair and CR LF, to a sink. ScanWritten and
 * ProveSegments then read the written bytes back: they check the scan, decode every segment and
 * compare it with its input read again. The open inputs and scratch streams live in the
 * PackedPayload, shared by all these steps, and ClosePayload releases them.
 */
#include "tools/container/pack.h"

#include <cerrno>
#include <cstring>

#include "payload/crc32.h"
#include "payload/crc_place.h"
#include "payload/lzhuf_decoder.h"
#include "payload/marker_matcher.h"
#include "payload/payload_scan.h"
#include "tools/system/progress.h"

namespace {

// Variants tried per file before the builder gives up steering the CRC.
const unsigned kMaxCrcVariants = 64;

// The pieces in which files and streams are read and written.
const size_t kPieceSize = 1 << 16;

// The container's fixed bytes: a marker before each segment, the final
// pair, CR LF.
const uint64_t kFixedBytes = kMarkerLength * (kInstallFileCount + 2) + 2;

// The packer's line for a file that has no clean encoding.
std::string CleanSegmentError(const PackedFile& file, int problem)
{
    std::string text = file.name + ": " + CleanSegmentProblemText(problem);
    // Only the two header problems show bytes, because there it is the 4-byte little-endian length
    // header that meets the marker. For example, 1000 bytes give the header E8 03 00 00.
    if (problem == CleanSegmentHeaderHoldsMarker || problem == CleanSegmentHeaderStartsMarker) {
        char header[64];
        // The size is cut to 32 bits, the width of the length header.
        const uint32_t size = static_cast<uint32_t>(file.input.size);
        snprintf(header, sizeof header, " (%u bytes give the header %02X %02X %02X %02X)", size,
                 size & 0xFF, size >> 8 & 0xFF, size >> 16 & 0xFF, size >> 24);
        text += header;
    }
    return text;
}

// A failed read or write of a scratch file.
std::string ScratchError(const char* what)
{
    return std::string("cannot ") + what + " a temporary file in " + TemporaryFolder() + ": " + strerror(errno);
}

// The PieceSink write function for a scratch FILE*. A short fwrite is an I/O error, with errno's
// reason in the message.
int WriteToScratch(void* stream, const uint8_t* data, size_t size, std::string* error)
{
    if (fwrite(data, 1, size, static_cast<FILE*>(stream)) == size)
        return ToolOk;
    *error = ScratchError("write");
    return ToolIoError;
}

// The encoder's source: an input read in pieces from its start, its
// progress reported; a read error is kept for the caller.
struct InputSource {
    // The input is read from its current position; EncodeInput rewinds it before use.
    InputFile* file;
    // The running total of bytes handed to the encoder, passed to the progress line.
    uint64_t given;
    std::string error;
};

// Any return of 0 means failure to the encoder. A failed read keeps ReadInputPiece's message, and
// a read that returns nothing is recorded as the file having become shorter.
size_t ReadInputSource(void* context, uint8_t* buffer, size_t capacity)
{
    InputSource* source = static_cast<InputSource*>(context);
    size_t got = 0;
    if (ReadInputPiece(source->file, buffer, capacity, &got, &source->error) != ToolOk)
        return 0;
    if (got == 0) {
        source->error = source->file->path + ": became shorter while being read";
        return 0;
    }
    source->given += got;
    ProgressAdvance(source->given);
    return got;
}

// The encoder's sink: a PieceSink, its failure kept for the caller.
struct SinkBridge {
    const PieceSink* sink;
    std::string error;
};

// Adapts a PieceSink to the encoder's sink, which expects nonzero for success: ToolOk becomes 1
// and anything else 0, with the message kept in the bridge.
int WriteThroughBridge(void* context, const uint8_t* bytes, size_t count)
{
    SinkBridge* bridge = static_cast<SinkBridge*>(context);
    return bridge->sink->write(bridge->sink->context, bytes, count, &bridge->error) == ToolOk;
}

void CloseStream(PackedStream* stream)
{
    // Resetting to a default PackedStream clears the file pointer, so closing the same stream
    // again does nothing.
    if (stream->file)
        fclose(stream->file);
    *stream = PackedStream();
}

// Encodes one file in `variant` into a new scratch file, `*stream`.
int EncodeFile(PackedFile* file, const char* marker, unsigned variant, PackedStream* stream, int* problem,
               std::string* error)
{
    *problem = CleanSegmentOk;
    // Each variant gets its own scratch file. On any failure that file is closed and *stream
    // reset, so the caller never holds a partly written stream.
    stream->file = OpenScratchStream(error);
    if (!stream->file)
        return ToolIoError;
    ProgressStage(variant ? "encoding again" : "encoding", file->name, file->input.size);
    const PieceSink sink = {WriteToScratch, stream->file};
    LzhufStreamInfo info;
    int status = EncodeInput(&file->input, marker, variant, sink, &info, error);
    // The flush makes a buffered write error show up now, rather than later when WritePayload
    // reads the stream back.
    if (status == ToolOk && fflush(stream->file) != 0) {
        *error = ScratchError("write");
        status = ToolIoError;
    }
    if (status != ToolOk) {
        *problem = info.problem;
        if (status == ToolMalformed)
            *error = CleanSegmentError(*file, info.problem);
        CloseStream(stream);
        return status;
    }
    stream->size = info.size;
    stream->crc = info.crc;
    return ToolOk;
}

// The container's size and CRC from the streams' own.
void JoinContainer(PackedPayload* payload)
{
    // The CRC is combined from each stream's CRC and length, so no stream is read again. The
    // markers and CR LF add to the size but not to the CRC, which covers the segments only.
    uint32_t crc = 0;
    // Size starts from the fixed bytes: with ten files and markers of length L, that is 12L + 2.
    uint64_t size = kFixedBytes;
    for (const PackedFile& file : payload->files) {
        crc = Crc32Combine(crc, file.stream.crc, file.stream.size);
        size += file.stream.size;
    }
    payload->crc = crc;
    payload->size = size;
}

// Reads exactly `size` bytes of `file` into `buffer` and passes them to
// `seen`. ToolIoError at a read error, ToolMalformed at the file's end.
int ReadExactly(FILE* file, uint8_t* buffer, size_t size, const PieceSink* seen, std::string* error)
{
    // A short read is told apart by ferror: a real read error is an I/O failure, and an early end
    // of file means the written file is malformed.
    if (fread(buffer, 1, size, file) != size) {
        if (ferror(file)) {
            *error = "the written file cannot be read back: " + std::string(strerror(errno));
            return ToolIoError;
        }
        *error = "the written file ends before the payload's end";
        return ToolMalformed;
    }
    // Every byte read is passed to seen, when one is given, so the caller sees the proven bytes in
    // order.
    return seen ? seen->write(seen->context, buffer, size, error) : ToolOk;
}

// Reads the bytes expected next and compares them.
int ReadExpected(FILE* file, const char* expected, size_t size, const PieceSink* seen, std::string* error,
                 const std::string& what)
{
    // size must be at most 8, the length of this buffer.
    uint8_t bytes[8];
    int status = ReadExactly(file, bytes, size, seen, error);
    // After a failed read, ReadExactly's status and message are kept. The bytes are compared only
    // after a complete read.
    if (status != ToolOk || memcmp(bytes, expected, size) == 0)
        return status;
    *error = "the written file does not hold " + what + " where it belongs";
    return ToolMalformed;
}

// Decodes a segment (in a scratch file) and compares the output with the
// file's input, read again.
int ProveSegment(FILE* segment, uint64_t size, PackedFile* file, std::string* error)
{
    FILE* decoded = OpenScratchStream(error);
    if (!decoded)
        return ToolIoError;
    ProgressStage("proving", file->name, file->input.size);
    SetDecodeProgress(DecodingProgress());
    uint64_t written = 0;
    // The segment's scratch file is rewound because ProveSegments leaves it at its end after
    // copying into it.
    rewind(segment);
    int status = DecodeStream(segment, size, file->name + "'s segment", decoded,
                              "a temporary file in " + TemporaryFolder(), &written, error);
    SetDecodeProgress(nullptr);
    // The length is checked before the contents, so a decode of the wrong size gets its own
    // message.
    if (status == ToolOk && written != file->input.size) {
        *error = file->name + ": its segment decodes to " + std::to_string(written) + " bytes, not the input's " +
                 std::to_string(file->input.size);
        status = ToolMalformed;
    }
    // The input is rewound to read it again from its start for the comparison.
    if (status == ToolOk)
        status = RewindInputFile(&file->input, error);
    // The flush comes before the rewind, so a pending write error is reported rather than read
    // past.
    if (status == ToolOk && fflush(decoded) != 0) {
        *error = ScratchError("write");
        status = ToolIoError;
    }
    rewind(decoded);
    // Static buffers, shared by every call, hold one 64 KiB piece from each side.
    static uint8_t mine[kPieceSize], theirs[kPieceSize];
    for (uint64_t done = 0; status == ToolOk && done < written;) {
        // The comparison goes in pieces of at most 64 KiB: 150000 bytes go as 65536, 65536 and
        // 18928.
        size_t want = written - done < kPieceSize ? static_cast<size_t>(written - done) : kPieceSize;
        size_t got = 0;
        // ReadInputPiece may return less than asked, so the piece is filled in a loop. An empty
        // read means the input has shrunk since it was encoded.
        while (status == ToolOk && got < want) {
            size_t piece = 0;
            status = ReadInputPiece(&file->input, theirs + got, want - got, &piece, error);
            if (status == ToolOk && piece == 0) {
                *error = file->input.path + ": became shorter while being read";
                status = ToolIoError;
            }
            got += piece;
        }
        if (status != ToolOk)
            break;
        // The decoded side is read in one fread per piece, since the scratch file was flushed and
        // holds exactly written bytes.
        if (fread(mine, 1, want, decoded) != want) {
            *error = ScratchError("read");
            status = ToolIoError;
        } else if (memcmp(mine, theirs, want) != 0) {
            *error = file->name + ": its segment does not decode back to the input";
            status = ToolMalformed;
        }
        done += want;
    }
    fclose(decoded);
    return status;
}

} // namespace

// Every slot is reset first, so ClosePayload after a failure below closes only what this call
// opened.
int OpenPayloadInputs(const std::string& dir, PackedPayload* payload, std::string* error)
{
    for (PackedFile& file : payload->files) {
        file.input = InputFile();
        file.stream = PackedStream();
        file.variant = 0;
    }
    if (!CheckFolder(dir, error))
        return ToolIoError;
    for (int k = 0; k < kInstallFileCount; k++) {
        PackedFile& file = payload->files[k];
        // Inputs are named and ordered by the install file table, and that order becomes the
        // segment order.
        file.name = InstallFileTable[k];
        std::string path = dir + "/" + file.name;
        int status = OpenInputFile(path, &file.input, error);
        if (status == ToolOk)
            status = CheckInputSize(file.input, kMaxInputSize, error);
        if (status == ToolOk && file.input.size == 0) {
            *error = path + ": file is empty (an empty file cannot be installed: a stream of length 0 is refused by the decoder)";
            status = ToolMalformed;
        }
        if (status != ToolOk) {
            // On any failure, every file opened so far is closed and an error is returned for the
            // first bad input.
            ClosePayload(payload);
            return status;
        }
    }
    return ToolOk;
}

void ClosePayload(PackedPayload* payload)
{
    for (PackedFile& file : payload->files) {
        CloseInputFile(&file.input);
        if (file.stream.file)
            fclose(file.stream.file);
        file.stream.file = nullptr;
    }
}

// Returns 1 only when the CRC passes every rule. 0 is always refused, and forbiddenCrc refuses
// only when it is nonzero. With avoidMarkerHead set, no byte of the CRC may equal the marker's
// first byte; if that byte were 0x5A, then 0x125A3400 would be refused for its bits 16 to 23.
// Finally refuse, when set, can veto the CRC.
int CrcAllowed(const CrcRules& rules, uint32_t crc)
{
    if (crc == 0 || (rules.forbiddenCrc != 0 && crc == rules.forbiddenCrc))
        return 0;
    if (rules.avoidMarkerHead) {
        const uint8_t head = static_cast<uint8_t>(kMarkerHead[0]);
        for (int b = 0; b < 4; b++)
            if ((crc >> (8 * b) & 0xFF) == head)
                return 0;
    }
    if (rules.refuse && rules.refuse(crc, rules.context))
        return 0;
    return 1;
}

int BuildPayload(PackedPayload* payload, std::string* error, const CrcRules& rules)
{
    char marker[kMarkerBufferSize];
    AssembleMarker(marker);
    int problem = CleanSegmentOk;
    for (PackedFile& file : payload->files) {
        // Any stream left by an earlier build is closed first, so the same payload can be built
        // again.
        CloseStream(&file.stream);
        file.variant = 0;
        int status = EncodeFile(&file, marker, 0, &file.stream, &problem, error);
        if (status != ToolOk)
            return status;
    }
    JoinContainer(payload);
    if (CrcAllowed(rules, payload->crc))
        return ToolOk;

    // One file at a time takes its next variant, the others keeping their
    // default encoding. The table ends with the small settings files, which
    // cost least to encode again, so the search goes from the last file to
    // the first; a file without further variants drops out.
    bool exhausted[kInstallFileCount] = {};
    // tried counts successful trial encodings, for the final error message.
    unsigned tried = 0;
    // Round v gives each remaining file variant v. The search ends after kMaxCrcVariants rounds,
    // or after a round in which every file has run out of variants.
    for (unsigned variant = 1; variant <= kMaxCrcVariants; variant++) {
        bool anyLeft = false;
        for (int k = kInstallFileCount - 1; k >= 0; k--) {
            if (exhausted[k])
                continue;
            PackedFile& file = payload->files[k];
            PackedStream other;
            // The trial goes into its own scratch file, so the kept stream survives if the trial
            // is refused.
            int status = EncodeFile(&file, marker, variant, &other, &problem, error);
            if (status != ToolOk) {
                // Only a missing variant drops the file from the search. Any other failure, such
                // as a scratch write error, ends the whole build.
                if (problem != CleanSegmentNoSuchVariant)
                    return status;
                exhausted[k] = true;
                continue;
            }
            anyLeft = true;
            tried++;
            // The trial replaces the file's stream just long enough to join and test the
            // container.
            const PackedStream kept = file.stream;
            file.stream = other;
            JoinContainer(payload);
            if (CrcAllowed(rules, payload->crc)) {
                file.variant = variant;
                // The old stream is closed only when the trial is accepted. Otherwise the trial
                // stream is closed and the kept one put back.
                fclose(kept.file);
                return ToolOk;
            }
            CloseStream(&file.stream);
            file.stream = kept;
        }
        if (!anyLeft)
            break;
    }
    // The last refused trial left size and crc in the payload, so they are joined again to match
    // the default streams now in place.
    JoinContainer(payload);
    *error = "no encoding of the ten files gives the payload a checksum the rules allow (the "
             "default and " + std::to_string(tried) + " other encodings tried)";
    return ToolMalformed;
}

namespace {

// A usable-checksum predicate as a refusing rule.
int RefuseUnusable(uint32_t crc, void* context)
{
    // context points at the caller's crcUsable parameter, itself a function pointer, so it is read
    // through a pointer to a function pointer.
    int (*crcUsable)(uint32_t) = *static_cast<int (**)(uint32_t)>(context);
    return !crcUsable(crc);
}

} // namespace

int BuildPayload(PackedPayload* payload, std::string* error, uint32_t forbiddenCrc,
                 int (*crcUsable)(uint32_t crc))
{
    // A null crcUsable leaves refuse unset. The context is the address of the parameter, used only
    // while the nested BuildPayload runs within this call.
    CrcRules rules = {forbiddenCrc, 0, crcUsable ? RefuseUnusable : nullptr, &crcUsable};
    return BuildPayload(payload, error, rules);
}

// Writes the container in order: for each file its marker and then its stream, then the marker
// twice and CR LF. The total equals the size JoinContainer computed.
int WritePayload(const PackedPayload& payload, const PieceSink& sink, std::string* error)
{
    char marker[kMarkerBufferSize];
    AssembleMarker(marker);
    const uint8_t* markerBytes = reinterpret_cast<const uint8_t*>(marker);
    // One static 64 KiB piece, shared by every call, carries each stream to the sink.
    static uint8_t piece[kPieceSize];
    int status = ToolOk;
    for (const PackedFile& file : payload.files) {
        status = sink.write(sink.context, markerBytes, kMarkerLength, error);
        if (status != ToolOk)
            return status;
        // Each scratch stream is rewound, since encoding left it at its end. Reading does not
        // change it, so the payload can be written more than once.
        rewind(file.stream.file);
        for (uint64_t done = 0; done < file.stream.size;) {
            // A stream is sent in 64 KiB pieces, the last one shorter: 70000 bytes go as 65536 and
            // 4464.
            size_t want = file.stream.size - done < kPieceSize ? static_cast<size_t>(file.stream.size - done)
                                                               : kPieceSize;
            if (fread(piece, 1, want, file.stream.file) != want) {
                *error = ScratchError("read");
                return ToolIoError;
            }
            status = sink.write(sink.context, piece, want, error);
            if (status != ToolOk)
                return status;
            done += want;
        }
    }
    const uint8_t end[] = {'\r', '\n'};
    status = sink.write(sink.context, markerBytes, kMarkerLength, error);
    // Each write runs only if the one before succeeded, so the first failing write's status is
    // returned.
    if (status == ToolOk)
        status = sink.write(sink.context, markerBytes, kMarkerLength, error);
    if (status == ToolOk)
        status = sink.write(sink.context, end, sizeof end, error);
    return status;
}

int ScanWritten(FILE* file, const PackedPayload& payload, uint64_t payloadAt, PayloadScanReport* report,
                std::string* error)
{
    char marker[kMarkerBufferSize];
    AssembleMarker(marker);
    rewind(file);
    // The scan is run over the file as written, from its start, just as the installer would run
    // it.
    uint32_t crc = ScanPayloadStream(file, marker, report);
    if (report->readError) {
        *error = "the written file cannot be read back: " + std::string(strerror(errno));
        return ToolIoError;
    }
    // A segment's recorded offset lies just past its marker, so the first marker written at
    // payloadAt must give payloadAt + L for markers of length L.
    if (!report->firstMarkerFound ||
        static_cast<uint64_t>(report->segmentOffset[0]) != payloadAt + kMarkerLength) {
        *error = "the scan does not find the payload's first marker where it was written";
        return ToolMalformed;
    }
    if (report->segmentCount != kInstallFileCount || !report->finalPairFound) {
        *error = "the scan finds " + std::to_string(report->segmentCount) + " segments" +
                 (report->finalPairFound ? "" : " and no final pair of markers");
        return ToolMalformed;
    }
    // The scan counts a segment's bytes in 32 bits: a stream of 4 GiB or
    // more is compared by its low bits here, and whole when read again.
    for (int k = 0; k < kInstallFileCount; k++)
        if (report->segmentSize[k] != static_cast<uint32_t>(payload.files[k].stream.size)) {
            *error = payload.files[k].name + ": its segment does not scan back as written";
            return ToolMalformed;
        }
    // 0 is refused too, because CrcAllowed never lets a built payload's CRC be 0.
    if (crc != payload.crc || crc == 0) {
        *error = "the scan's CRC differs from the payload's";
        return ToolMalformed;
    }
    return ToolOk;
}

int ProvePayload(FILE* container, PackedPayload* payload, std::string* error)
{
    // The scan report is kept in static storage, outside the stack frame.
    static PayloadScanReport report;
    // payloadAt is 0 here: a payload file is the container alone, starting with its first marker.
    int status = ScanWritten(container, *payload, 0, &report, error);
    if (status == ToolOk) {
        // The file is rewound after the scan for the byte-by-byte proof from its start; no seen
        // sink is needed.
        rewind(container);
        status = ProveSegments(container, payload, NULL, error);
    }
    // Anything after the CR LF is a fault, since the payload must end where the container ends.
    if (status == ToolOk && fgetc(container) != EOF) {
        *error = "the written payload runs on past its end";
        status = ToolMalformed;
    }
    return status;
}

int ProveSegments(FILE* file, PackedPayload* payload, const PieceSink* seen, std::string* error)
{
    char marker[kMarkerBufferSize];
    AssembleMarker(marker);
    static uint8_t piece[kPieceSize];
    for (PackedFile& input : payload->files) {
        // The file must be positioned at the first marker. Each segment is copied to a scratch
        // file as it is read, so ProveSegment can decode it from its start.
        int status = ReadExpected(file, marker, kMarkerLength, seen, error, "the marker before " + input.name);
        if (status != ToolOk)
            return status;
        FILE* segment = OpenScratchStream(error);
        if (!segment)
            return ToolIoError;
        for (uint64_t done = 0; status == ToolOk && done < input.stream.size;) {
            size_t want = input.stream.size - done < kPieceSize ? static_cast<size_t>(input.stream.size - done)
                                                                : kPieceSize;
            status = ReadExactly(file, piece, want, seen, error);
            if (status == ToolOk)
                status = WriteToScratch(segment, piece, want, error);
            // done advances even after a failure; the loop condition then stops, and the status is
            // checked after it.
            done += want;
        }
        if (status == ToolOk && fflush(segment) != 0) {
            *error = ScratchError("write");
            status = ToolIoError;
        }
        if (status == ToolOk)
            status = ProveSegment(segment, input.stream.size, &input, error);
        fclose(segment);
        if (status != ToolOk)
            return status;
    }
    // Once every segment has been proven, the two final markers and the CR LF must follow exactly.
    int status = ReadExpected(file, marker, kMarkerLength, seen, error, "the final pair of markers");
    if (status == ToolOk)
        status = ReadExpected(file, marker, kMarkerLength, seen, error, "the final pair of markers");
    if (status == ToolOk)
        status = ReadExpected(file, "\r\n", 2, seen, error, "CR LF after the final pair");
    return status;
}

int EncodeInput(InputFile* input, const char* marker, unsigned variant, const PieceSink& sink,
                LzhufStreamInfo* info, std::string* error)
{
    info->problem = CleanSegmentOk;
    // The input is rewound so that every variant encodes the whole file from its start.
    int status = RewindInputFile(input, error);
    if (status != ToolOk)
        return status;
    InputSource source = {input, 0, std::string()};
    SinkBridge bridge = {&sink, std::string()};
    const LzhufSource from = {ReadInputSource, &source};
    const LzhufSink to = {WriteThroughBridge, &bridge};
    // The size reaches the encoder as 32 bits, the width of the length header. Source and sink
    // failures become I/O errors carrying their own messages; any other problem is malformed, and
    // the caller writes its message.
    if (EncodeLzhufStream(&from, static_cast<uint32_t>(input->size), marker, variant, &to, info))
        return ToolOk;
    if (info->problem == CleanSegmentSourceFailed) {
        *error = source.error;
        return ToolIoError;
    }
    if (info->problem == CleanSegmentSinkFailed) {
        *error = bridge.error;
        return ToolIoError;
    }
    return ToolMalformed;
}

int DecodeStream(FILE* in, uint64_t size, const std::string& inName, FILE* out, const std::string& outName,
                 uint64_t* written, std::string* error)
{
    *written = 0;
    // A stream needs at least its 4-byte header before any decoding is tried.
    if (size < 4) {
        *error = inName + (size == 0 ? ": stream is empty" : ": stream is shorter than its 4-byte length header");
        return ToolMalformed;
    }
    // One checked decoding: it stops where the symbols need bits past the
    // stream's last byte, which a complete stream never does, so time and
    // output stay bounded by the stream whatever length its header declares.
    DecodeAccount account = {0, 0, 0};
    // errno is cleared so that the value read afterwards comes from this decode only.
    errno = 0;
    int result = DecodeSegmentChecked(in, out, &account);
    // errno is saved at once, before strerror or other calls can change it.
    const int code = errno;
    if (ferror(in)) {
        *error = inName + ": read error: " + strerror(code ? code : EIO);
        return ToolIoError;
    }
    // A failure with a declared length of 0 is blamed on the header; any other failure is blamed
    // on the output.
    if (result == DecodeFailed && account.length == 0) {
        *error = inName + ": stream declares a length of 0";
        return ToolMalformed;
    }
    if (result == DecodeFailed || ferror(out)) {
        *error = outName + ": write failed: " + strerror(code ? code : EIO);
        return ToolIoError;
    }
    *written = account.written;
    // Using more bits than the bytes after the header also counts as truncated: a 10-byte stream
    // has 48 bits of code, so 49 used bits is a truncation.
    if (result == DecodeTruncated || account.usedBits > 8 * (size - 4)) {
        *error = inName + ": stream is truncated: its code ends before the declared length of " +
                 std::to_string(account.length) + " bytes";
        return ToolMalformed;
    }
    // The last match may copy past the declared length: a declared length of 100 with 103 bytes
    // written reports 3 bytes.
    if (account.written != account.length) {
        *error = inName + ": stream's last match runs " + std::to_string(account.written - account.length) +
                 " bytes past the declared length of " + std::to_string(account.length) + " bytes";
        return ToolMalformed;
    }
    return ToolOk;
}

std::string CrcHeaderText(uint32_t crc)
{
    char value[16];
    // 16 characters hold the 12 of "0x" plus eight hex digits and "UL", and the NUL; the CRC
    // 0x1234ABCD gives 0x1234ABCDUL.
    snprintf(value, sizeof value, "0x%08XUL", crc);
    return std::string(
               "// Written by velkpack pack: the CRC-32 of the payload's segments, which\n"
               "// the installer's integrity check must compute from its own image. The\n"
               "// installer reads the value from its CRC place, the image section\n"
               "// " VELK_CRC_SECTION_NAME ", where velkpack build writes it; this header gives the\n"
               "// same value to other tools.\n"
               "#ifndef VELK_EXPECTED_PAYLOAD_CRC_H\n"
               "#define VELK_EXPECTED_PAYLOAD_CRC_H\n\n"
               "#define VELK_EXPECTED_PAYLOAD_CRC ") +
           value + "\n\n#endif\n";
}
