// The encoder's memory does not grow with its input: the streaming encoder
// codes 1 MiB and 16 MiB of generated data within one fixed limit of
// address space, plain and clean, while the same encoding through the
// vector functions, which hold the input and the stream, passes the limit
// at 1 MiB and exceeds it at 16 MiB (as an encoder would whose own memory
// grew by even two bytes per input byte).
#include <gtest/gtest.h>

#include <string>

#include "tests/address_sanitizer.h"
#include "tests/test_files.h"

namespace {

// About three times what the streaming encoder takes at any size here
// (program, libraries and stack included).
const unsigned long kLimit = 32ul << 20;

CommandRun Probe(unsigned mebibytes, const char* mode)
{
    return RunCommand("prlimit --as=" + std::to_string(kLimit) + " " ENCODER_MEMORY_PROBE " " +
                      std::to_string(mebibytes) + " " + mode + " 2>&1");
}

TEST(EncoderMemory, StaysWithinOneLimitWhateverTheInputSize)
{
#ifdef VELK_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#endif
    CommandRun small = Probe(1, "clean");
    ASSERT_EQ(0, small.status) << small.output;
    const char* const modes[] = {"clean", "plain"};
    for (const char* mode : modes) {
        CommandRun large = Probe(16, mode);
        EXPECT_EQ(0, large.status) << mode << ": " << large.output;
        EXPECT_NE(std::string::npos, large.output.find("16777216 bytes -> ")) << large.output;
    }

    // The limit is tight enough to matter: holding the input and the
    // stream fits at 1 MiB (and gives the streamed bytes), not at 16 MiB.
    CommandRun whole = Probe(1, "whole");
    EXPECT_EQ(0, whole.status) << whole.output;
    EXPECT_EQ(small.output, whole.output);
    EXPECT_NE(0, Probe(16, "whole").status);
}

} // namespace
