// velkpack's memory does not grow with its input: pack, build, encode,
// decode and inspect of a payload whose client is 1 MiB and 16 MiB of
// program-like data all run within one fixed limit of address space (each
// output proven by velkpack itself, and the decoded client compared). The
// limit is tight enough to matter: a program that holds the 16 MiB input
// and its stream exceeds it, as every one of these commands did before
// velkpack streamed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "tests/address_sanitizer.h"
#include "tests/program_like_data.h"
#include "tests/test_files.h"

namespace {

// About twice what velkpack takes at any size (program, libraries and
// stack included).
const unsigned long kLimit = 24ul << 20;

std::string Limited(const std::string& command)
{
    return "prlimit --as=" + std::to_string(kLimit) + " " + command + " 2>&1";
}

class VelkpackMemory : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char name[] = "/tmp/velkpack-memory.XXXXXX";
        ASSERT_TRUE(mkdtemp(name) != NULL);
        dir = name;
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }
};

TEST_F(VelkpackMemory, StaysWithinOneLimitWhateverTheInputSize)
{
#ifdef VELK_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#endif
    const std::string source = std::string(getenv("VELK_SOURCE_DIR")) + "/resources/payload";
    for (unsigned mebibytes : {1u, 16u}) {
        SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
        const std::string inputs = dir + "/inputs" + std::to_string(mebibytes);
        const std::string client = inputs + "/velk32.exe";
        ASSERT_EQ(0, system(("cp -r '" + source + "' '" + inputs + "'").c_str()));
        ASSERT_TRUE(WriteProgramLikeFile(client.c_str(), static_cast<uint64_t>(mebibytes) << 20));

        const std::string velkpack = VELKPACK_PATH;
        const std::string out = dir + "/out" + std::to_string(mebibytes);
        const std::string commands[] = {
            "pack " + inputs + " -o " + out + ".bin",
            "build " + inputs + " --stub " + STUB_I686 + " -o " + out + ".exe",
            "encode " + client + " " + out + ".lzh",
            "decode " + out + ".lzh " + out + ".dec",
            "inspect " + out + ".bin",
            "inspect " + out + ".exe",
        };
        for (const std::string& command : commands) {
            CommandRun run = RunCommand(Limited(velkpack + " " + command));
            EXPECT_EQ(0, run.status) << command << "\n" << run.output;
        }
        EXPECT_TRUE(ReadFileBytes(client) == ReadFileBytes(out + ".dec"));
    }

    // What the limit catches: the input and its stream held whole.
    CommandRun whole = RunCommand(Limited(std::string(ENCODER_MEMORY_PROBE) + " 16 whole"));
    EXPECT_NE(0, whole.status) << whole.output;
}

} // namespace
