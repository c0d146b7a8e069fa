// The installer's LZHUF decoder on arbitrary bytes. Whatever the stream, the
// decoder must end without a fault, write only into its output stream, and
// succeed only by writing its declared length, plus at most the rest of one
// last match (59 bytes). A header that declares more than the sink takes
// ends at the sink's refusal, as at a full disk.
//
// The checked decoding that velkpack uses on streams it is given is run
// too: its output is bounded by the input whatever the header declares (a
// symbol takes at least one bit and writes at most 60 bytes, and running
// out of bits is seen within 4156 bytes more), and a stream it calls
// complete used only bits that it has. (Its bytes are not compared with the
// first decoding's: ring positions 4036 to 4095 are not reset between
// segments, so a hostile stream that reads them sees what the decoding
// before it left there.)
//
// Work per input: both decodings run until they have written the declared
// length (the installer's reading zero bits past the end of the input), and
// a header may declare 4 GiB, so the harness cuts the declared length
// before decoding, so that the time goes to many different streams rather
// than to long outputs. A hash of the whole input (so that mutations do not
// keep an input in its tier) picks how far it may declare: most inputs 64
// bytes, a decoding as long as the decoder's setup of its tables; one in
// 256 8 KiB, for the tree as it adapts over a few thousand symbols; one in
// 8192 512 KiB, three rebuilds of the tree (one every 32768 symbols) even
// on the zero bits past the end of a short input. The sink of a short
// input takes 64 bytes and one more for every two input bytes, so that
// inputs of a few dozen bytes that declare more meet a full disk; the
// others' sinks take the whole declared length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "payload/lzhuf_decoder.h"
#include "tests/fuzz/fuzz_streams.h"

namespace {

// How far an input may declare, by its tier: the first whose share
// divides the input's hash.
struct Tier {
    uint32_t share;
    uint32_t length;
    bool fullSink; // the sink takes the whole declared length
};
const Tier kTiers[] = {{8192, 1 << 19, true}, {256, 8192, true}, {1, 64, false}};
const size_t kSinkBase = 64;
const size_t kInputBytesPerSinkByte = 2;
const uint32_t kLongestOverrun = 59;
const uint64_t kLongestMatch = 60;
const uint64_t kTruncationSeenWithin = 4156;

// The decoder reads and writes in blocks of its own: stdio buffers, set up
// for every stream, would only cost time.
void Unbuffer(FILE* in, FILE* out)
{
    setvbuf(in, NULL, _IONBF, 0);
    setvbuf(out, NULL, _IONBF, 0);
}

uint32_t HashOf(const uint8_t* data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The stream as decoded: the input with its declared length cut.
    static std::vector<uint8_t> stream;
    stream.assign(data, data + size);
    const uint32_t hash = HashOf(data, size);
    const Tier* tier = kTiers;
    while (hash % tier->share != 0)
        tier++;
    uint32_t length = 0;
    if (size >= 4) {
        length = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        if (length > tier->length)
            length = tier->length;
        for (int b = 0; b < 4; b++)
            stream[b] = static_cast<uint8_t>(length >> (8 * b));
    }

    FILE* in = OpenMemoryInput(stream.data(), size);
    static BoundedSink sink;
    FILE* out = OpenSink(&sink, tier->fullSink ? length + kLongestOverrun + 1 : kSinkBase + size / kInputBytesPerSinkByte);
    if (!in || !out)
        abort();
    Unbuffer(in, out);
    int ok = DecodeSegment(in, out);
    fflush(out);
    if (ok) {
        if (size < 4)
            abort(); // a stream without a whole header never succeeds
        if (length == 0 || sink.offered < length || sink.offered > length + kLongestOverrun)
            abort();
    }
    fclose(in);
    fclose(out);

    uint64_t codeBits = size > 4 ? 8 * static_cast<uint64_t>(size - 4) : 0;
    size_t checkedBound = static_cast<size_t>(kLongestMatch * codeBits + kTruncationSeenWithin + kLongestMatch);
    static BoundedSink checked;
    in = OpenMemoryInput(stream.data(), size);
    out = OpenSink(&checked, checkedBound + 1);
    if (!in || !out)
        abort();
    Unbuffer(in, out);
    DecodeAccount account;
    int result = DecodeSegmentChecked(in, out, &account);
    fclose(in);
    fclose(out);
    if (checked.offered > checkedBound)
        abort(); // more output than the input can pay for
    if (result == DecodeComplete) {
        if (account.written < account.length || account.written > account.length + kLongestOverrun ||
            account.usedBits > codeBits || checked.bytes.size() != account.written)
            abort();
    }
    return 0;
}
