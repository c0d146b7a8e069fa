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
// before decoding. Most inputs may declare kShortLength at most: decoding
// that takes about as long as the decoder's setup of its tables, so that
// the time goes to many different streams rather than to long outputs. One
// input in kLongShare, picked by a hash of the whole input (so that its
// mutations do not stay there), may declare kLongLength, enough for three
// rebuilds of the tree (one every 32768 symbols) even on the zero bits past
// the end of a short input. The sink takes 64 bytes and one more for every
// two input bytes, so that inputs of a few hundred bytes that declare more
// meet a full disk; a long input's sink takes the whole declared length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "payload/lzhuf_decoder.h"
#include "tests/fuzz/fuzz_streams.h"

namespace {

const uint32_t kShortLength = 128;
const uint32_t kLongLength = 1 << 19;
const uint32_t kLongShare = 4096;
const size_t kSinkBase = 64;
const size_t kInputBytesPerSinkByte = 2;
const uint32_t kLongestOverrun = 59;
const uint64_t kLongestMatch = 60;
const uint64_t kTruncationSeenWithin = 4156;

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
    const bool longInput = HashOf(data, size) % kLongShare == 0;
    uint32_t length = 0;
    if (size >= 4) {
        length = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        const uint32_t most = longInput ? kLongLength : kShortLength;
        if (length > most)
            length = most;
        for (int b = 0; b < 4; b++)
            stream[b] = static_cast<uint8_t>(length >> (8 * b));
    }

    FILE* in = OpenMemoryInput(stream.data(), size);
    static BoundedSink sink;
    FILE* out = OpenSink(&sink, longInput ? length + kLongestOverrun + 1 : kSinkBase + size / kInputBytesPerSinkByte);
    if (!in || !out)
        abort();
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
