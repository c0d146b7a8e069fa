// What velkpack tells a release engineer before a release goes out: inspect
// says 0 only for an installer that will install, the licence is built as
// the wizard will show it, usage errors are one line, the input folder is
// checked as a whole, and the least extraction time is stated. The real
// program on real files and the small fixture stubs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "payload/crc_place.h"
#include "payload/install_file_table.h"
#include "tests/test_files.h"
#include "tools/image/pe_image.h"
#include "tools/image/pe_resources.h"
#include "tools/system/file_io.h"

namespace {

struct Outcome {
    int status;
    std::string out; // standard output
    std::string err; // standard error
};

int Lines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The offsets of the payload's pieces in an installer, found by its
// markers.
struct PayloadPlace {
    size_t at;       // the first marker
    size_t end;      // after the final pair and CR LF
    size_t segment3; // the first byte of segment 3 (its length header)
};

PayloadPlace FindPayload(const std::string& file)
{
    const std::string marker = "KWAZ";
    PayloadPlace place = {file.find(marker), file.rfind(marker + marker + "\r\n") + 10, 0};
    size_t at = place.at;
    for (int k = 0; k <= 3; k++)
        at = file.find(marker, at) + 4;
    place.segment3 = at;
    return place;
}

// zlib's CRC-32 of the ten segments.
uint32_t SegmentsCrc(const std::string& file)
{
    const PayloadPlace place = FindPayload(file);
    std::string joined;
    size_t at = place.at + 4;
    for (int k = 0; k < kInstallFileCount; k++) {
        size_t next = file.find("KWAZ", at);
        joined += file.substr(at, next - at);
        at = next + 4;
    }
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(joined.data()), static_cast<uInt>(joined.size())));
}

std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void Put32(std::string* file, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        (*file)[at + i] = static_cast<char>(value >> (8 * i));
}

class VelkpackReleaseChecks : public ::testing::Test {
protected:
    std::string dir, inputs;

    void SetUp() override
    {
        char name[] = "/tmp/velkpack-checks.XXXXXX";
        ASSERT_TRUE(mkdtemp(name) != NULL);
        dir = name;
        inputs = dir + "/inputs";
        std::string source = std::string(getenv("VELK_SOURCE_DIR")) + "/resources/payload";
        ASSERT_EQ(0, system(("cp -r '" + source + "' '" + inputs + "' && cp /bin/true '" + inputs + "/velk32.exe'").c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }

    // velkpack with its standard output and standard error apart.
    Outcome Velkpack(const std::string& args)
    {
        const std::string out = dir + "/.out", err = dir + "/.err";
        int status = system(("TMPDIR='" + dir + "' " + VELKPACK_PATH + " " + args + " >'" + out + "' 2>'" + err + "'").c_str());
        Outcome run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out), ReadFileBytes(err)};
        remove(out.c_str());
        remove(err.c_str());
        return run;
    }
    Outcome Build(const std::string& output, const std::string& more = "", const std::string& stub = STUB_I686)
    {
        return Velkpack("build " + inputs + " --stub " + stub + " -o " + output + " " + more);
    }
    std::string Path(const std::string& name) { return dir + "/" + name; }
};

// The least extraction time for an image of `bytes`: ceil(bytes / 15001)
// steps of 25 ms, as the table states it.
std::string ExtractionLine(uint64_t bytes)
{
    const uint64_t ms = (bytes + 15000) / 15001 * 25;
    char text[160];
    if (ms >= 60000)
        snprintf(text, sizeof text, "least extraction time: %llu min %llu.%03llu s (%llu bytes", (unsigned long long)(ms / 60000),
                 (unsigned long long)(ms % 60000 / 1000), (unsigned long long)(ms % 1000), (unsigned long long)bytes);
    else
        snprintf(text, sizeof text, "least extraction time: %llu.%03llu s (%llu bytes", (unsigned long long)(ms / 1000),
                 (unsigned long long)(ms % 1000), (unsigned long long)bytes);
    return text;
}

// inspect on installers that will install and on ones that will not: each
// failure is one line naming the check and what the installer would do.
TEST_F(VelkpackReleaseChecks, InspectSaysWhetherTheInstallerWillInstall)
{
    ASSERT_EQ(0, Build(Path("good.exe")).status);
    const std::string good = ReadFileBytes(Path("good.exe"));
    const PayloadPlace place = FindPayload(good);
    ASSERT_NE(std::string::npos, place.at);

    // The CRC place changed; a segment's declared length changed, with the
    // CRC stored again so that only the decoding can tell.
    std::string crc = good;
    std::string stored(4, '\0');
    Put32(&stored, 0, SegmentsCrc(good));
    const size_t crcAt = good.find(stored);
    ASSERT_NE(std::string::npos, crcAt);
    ASSERT_LT(crcAt, place.at);
    Put32(&crc, crcAt, 0x11223344);
    std::string declared = good;
    declared[place.segment3 + 1] = static_cast<char>(declared[place.segment3 + 1] + 1);
    Put32(&declared, crcAt, SegmentsCrc(declared));

    // The licence's first line made "***": the wizard would show nothing.
    std::string blank = good;
    const std::string licence = ReadFileBytes(std::string(getenv("VELK_SOURCE_DIR")) + "/resources/licence.txt");
    const size_t licenceAt = good.find(licence.substr(0, 40));
    ASSERT_LT(licenceAt, place.at);
    blank.replace(licenceAt, 3, "***");

    const std::string p12 = Path("signer.p12");
    ASSERT_EQ(0, system(("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Velk Test Signer'"
                         " -addext extendedKeyUsage=codeSigning -keyout s.key -out s.pem 2>/dev/null"
                         " && openssl pkcs12 -export -inkey s.key -in s.pem -out signer.p12 -passout pass:secret"
                         " && echo secret > signer.pass").c_str()));
    ASSERT_EQ(0, Build(Path("signed.exe"), "--sign " + p12 + " --password-file " + Path("signer.pass"), STUB_X86_64).status);
    std::string changed = ReadFileBytes(Path("signed.exe"));
    changed[0x40] = static_cast<char>(changed[0x40] ^ 1); // in the DOS stub, covered by the digest

    struct Case {
        std::string name;
        std::string bytes;
        int status;
        std::string error;  // all of standard error after "velkpack: NAME: "
        std::string listed; // part of standard output
    } cases[] = {
        {"good.exe", good, 0, "", "signature: none\n"},
        {"crc.exe", crc, 1,
         "the stored CRC 0x11223344 differs from the payload's " + Hex(SegmentsCrc(good)) +
             ": the installer would stop with message [10]",
         "stored CRC: 0x11223344"},
        {"declared.exe", declared, 1,
         "segment 3 (readme.txt): stream is truncated: its code ends before the declared length of ", ""},
        {"blank.exe", blank, 1,
         "its licence (raw data 3) shows nothing: the wizard stops at its first \"***\" on line 1",
         "the wizard shows 0; shown up to the \"***\" on line 1"},
        {"cut-after.exe", good.substr(0, place.end), 1, "the image is cut (", "final pair of markers: found"},
        {"cut-inside.exe", good.substr(0, place.at + 5000), 1, "the image is cut (", "final pair of markers: not found"},
        {"signed.exe", ReadFileBytes(Path("signed.exe")), 0, "",
         "signature: signed by Velk Test Signer, digest SHA-256, intact"},
        {"changed.exe", changed, 1, "its signature no longer covers the file", "digest SHA-256, BROKEN"},
        {"notes.txt", "These are the release notes.\n", 1, "not a Velk payload or installer", ""},
        {"stub.exe", ReadFileBytes(STUB_I686), 1,
         "a program without a Velk payload (no segment marker): as an installer it would stop with message [2]", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(Path(c.name), c.bytes));
        Outcome run = Velkpack("inspect " + Path(c.name));
        EXPECT_EQ(c.status, run.status) << c.name << "\n" << run.out << run.err;
        if (c.status == 0) {
            EXPECT_EQ("", run.err) << c.name;
            EXPECT_TRUE(Has(run.out, ExtractionLine(c.bytes.size()))) << c.name << "\n" << run.out;
        } else {
            EXPECT_EQ(0u, run.err.find("velkpack: " + Path(c.name) + ": " + c.error)) << c.name << "\n" << run.err;
            EXPECT_EQ(1, Lines(run.err)) << c.name << "\n" << run.err;
        }
        EXPECT_TRUE(Has(run.out, c.listed)) << c.name << "\n" << run.out;
    }
    // A file that is neither says just that: no empty table.
    EXPECT_EQ("", Velkpack("inspect " + Path("notes.txt")).out);
    EXPECT_EQ("", Velkpack("inspect " + Path("stub.exe")).out);
    EXPECT_TRUE(Has(Velkpack("inspect " + Path("declared.exe")).err, ": the installer would stop with message [5]"));
}

// The licence raw data 3 holds, read back from the built installer.
std::string BuiltLicence(const std::string& path)
{
    std::string file = ReadFileBytes(path);
    std::vector<uint8_t> bytes(file.begin(), file.end());
    PeImage image;
    std::vector<PeResource> resources;
    std::string error;
    if (ParsePeImage(bytes, &image, &error) != ToolOk || ReadPeResources(bytes, image, &resources, &error) != ToolOk)
        return "(unreadable: " + error + ")";
    std::vector<const PeResource*> found = FindPeResources(resources, kPeResourceRcData, 3);
    return found.size() == 1 ? std::string(found[0]->data.begin(), found[0]->data.end()) : "(no licence)";
}

// Licences as they are written, each built and its resource read back, or
// refused in one line naming the line at fault.
TEST_F(VelkpackReleaseChecks, TheLicenceIsBuiltAsTheWizardShowsIt)
{
    struct Case {
        std::string name;
        std::string file;
        std::string resource; // what raw data 3 holds; "" when refused
        std::string said;     // part of the table's licence line, or of the error
    } cases[] = {
        {"last", "Terms of use.\r\nMore terms.\r\n***", "Terms of use.\r\nMore terms.\r\n***",
         "shown up to the \"***\" on line 3"},
        {"first", "*** VELK LICENCE ***\r\nTerms of use.\r\n", "",
         "the licence shows nothing: the wizard stops at its first \"***\" on line 1"},
        {"after", "Terms of use.\r\n***\r\nA forgotten paragraph.\r\n", "",
         "the licence has text on line 3 after the \"***\" on line 2, where the wizard stops"},
        {"lf", "Terms of use.\nMore terms.\n\n***\n", "Terms of use.\r\nMore terms.\r\n\r\n***\r\n",
         "line ends turned into CR LF"},
        {"mixed", "Terms\r\nof\nuse\r\n", "Terms\r\nof\r\nuse\r\n", "shown whole, 3 lines"},
        {"copyright", "Copyright \xC2\xA9 2026 Velk \xE2\x80\x94 all rights reserved.\r\n***",
         "Copyright \xA9 2026 Velk \x97 all rights reserved.\r\n***", "converted from UTF-8 to Windows-1252"},
        {"chinese", "Terms of use.\n\xE4\xB8\xAD\xE6\x96\x87\n", "",
         "the licence has the character U+4E2D \"\xE4\xB8\xAD\" on line 2, which Windows-1252 has no place for"},
        {"bom", "\xEF\xBB\xBFTerms of use.\r\n***", "Terms of use.\r\n***", "(byte-order mark removed)"},
        {"ansi", "Caf\xE9 terms.\r\n***", "Caf\xE9 terms.\r\n***", "licence: "},
        {"blank", "\r\n  \r\n", "", "the licence holds only blank lines"},
    };
    for (const Case& c : cases) {
        const std::string licence = Path(c.name + ".txt"), out = Path(c.name + ".exe");
        ASSERT_TRUE(WriteFileBytes(licence, c.file));
        Outcome run = Build(out, "--licence " + licence);
        if (c.resource.empty()) {
            EXPECT_EQ(1, run.status) << c.name << "\n" << run.out << run.err;
            EXPECT_EQ(0u, run.err.find("velkpack: " + licence + ": " + c.said)) << c.name << "\n" << run.err;
            EXPECT_EQ(1, Lines(run.err)) << c.name << "\n" << run.err;
            EXPECT_EQ(-1, access(out.c_str(), F_OK)) << c.name;
            continue;
        }
        EXPECT_EQ(0, run.status) << c.name << "\n" << run.err;
        EXPECT_EQ(c.resource, BuiltLicence(out)) << c.name;
        EXPECT_TRUE(Has(run.out, "\nlicence: " + licence + ", " + std::to_string(c.resource.size()) + " bytes"))
            << c.name << "\n" << run.out;
        EXPECT_TRUE(Has(run.out, c.said)) << c.name << "\n" << run.out;
        // inspect reads back what the wizard will show.
        Outcome inspect = Velkpack("inspect " + out);
        EXPECT_EQ(0, inspect.status) << c.name << "\n" << inspect.err;
        EXPECT_TRUE(Has(inspect.out, "licence: " + std::to_string(c.resource.size()) + " bytes")) << inspect.out;
    }
}

// Each usage error is one line naming the problem, then the pointer to the
// command's help; nothing is written.
TEST_F(VelkpackReleaseChecks, UsageErrorsAreOneLine)
{
    const std::string out = Path("setup.exe");
    struct Case {
        std::string args;
        std::string line;
    } cases[] = {
        {"build " + inputs + " -o " + out + " --license l.txt", "unknown option '--license'; did you mean '--licence'?"},
        {"build " + inputs + " -o " + out + " --licence=l.txt", "unknown option '--licence=l.txt'; did you mean '--licence l.txt'?"},
        {"build " + inputs + " -o", "missing value for '-o'"},
        {"build " + inputs + " -o " + out + " -o " + out, "'-o' given twice"},
        {"build " + inputs + " other -o " + out, "unexpected argument 'other' (DIR is '" + inputs + "')"},
        {"build " + inputs + " -o " + out + " --frobnicate", "unknown option '--frobnicate'"},
        {"build " + inputs, "missing '-o SETUP.exe'"},
        {"build -o " + out, "missing DIR"},
        {"build " + inputs + " -o " + out + " --timestamp http://127.0.0.1/",
         "'--timestamp' is for signing with a key and needs '--sign KEY'"},
        {"build " + inputs + " -o " + out + " --sign k.p12 --sign-command 'sign {}'",
         "'--sign' and '--sign-command' are two ways to sign: give one"},
        {"build " + inputs + " -o " + out + " --sign k.p12 --cert c.pem",
         "'--cert' is for a key in a token and needs '--sign pkcs11:...'"},
        {"build " + inputs + " -o " + out + " --sign-command 'sign {}' --password-file pin",
         "'--password-file' is for signing with a key and needs '--sign KEY'"},
        {"build " + inputs + " -o ''", "empty value for '-o'"},
    };
    for (const Case& c : cases) {
        Outcome run = Velkpack(c.args);
        EXPECT_EQ(2, run.status) << c.args;
        EXPECT_EQ("velkpack: " + c.line + "\nRun 'velkpack build --help' for usage.\n", run.err) << c.args;
        EXPECT_EQ("", run.out) << c.args;
        EXPECT_EQ(-1, access(out.c_str(), F_OK)) << c.args;
    }
    EXPECT_EQ("velkpack: missing OUT\nRun 'velkpack encode --help' for usage.\n", Velkpack("encode in").err);
    EXPECT_EQ("velkpack: unknown command 'biuld'; did you mean 'build'?\nRun 'velkpack --help' for usage.\n",
              Velkpack("biuld").err);
}

// In the build tree no stub lies beside velkpack: --version says so, in
// full lines, and succeeds.
TEST_F(VelkpackReleaseChecks, VersionSucceedsWithoutTheDefaultStub)
{
    Outcome run = Velkpack("--version");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    ASSERT_EQ(2, Lines(run.out)) << run.out;
    EXPECT_EQ(0u, run.out.find("velkpack ")) << run.out;
    const size_t second = run.out.find('\n') + 1;
    EXPECT_EQ(second, run.out.find("default stub: none (looked for /", second)) << run.out;
    EXPECT_EQ(run.out.size() - 22, run.out.find("/velk-setup-stub.exe)\n", second)) << run.out;
}

// Every fault of the input folder in one line, before any work; once it
// has none, the files that will not be installed on one warning line.
TEST_F(VelkpackReleaseChecks, TheInputFolderIsCheckedAsAWhole)
{
    ASSERT_EQ(0, rename((inputs + "/velk32.exe").c_str(), (inputs + "/VELK32.EXE").c_str()));
    ASSERT_EQ(0, remove((inputs + "/velk.hlp").c_str()));
    ASSERT_EQ(0, remove((inputs + "/servers.ini").c_str()));
    ASSERT_TRUE(WriteFileBytes(inputs + "/notes.txt", "not for the users\n"));
    for (const std::string& command : {"build " + inputs + " --stub " + STUB_I686 + " -o " + Path("setup.exe"),
                                       "pack " + inputs + " -o " + Path("payload.bin")}) {
        Outcome run = Velkpack(command);
        EXPECT_EQ(2, run.status) << command;
        EXPECT_EQ("velkpack: " + inputs + ": not found: velk.hlp, servers.ini; VELK32.EXE must be named velk32.exe\n",
                  run.err)
            << command;
        EXPECT_EQ("", run.out);
    }
    EXPECT_EQ(-1, access(Path("setup.exe").c_str(), F_OK));
    EXPECT_EQ(-1, access(Path("payload.bin").c_str(), F_OK));

    ASSERT_EQ(0, rename((inputs + "/VELK32.EXE").c_str(), (inputs + "/velk32.exe").c_str()));
    const std::string source = std::string(getenv("VELK_SOURCE_DIR")) + "/resources/payload/";
    ASSERT_EQ(0, system(("cp '" + source + "velk.hlp' '" + source + "servers.ini' '" + inputs + "'").c_str()));
    Outcome run = Build(Path("setup.exe"));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("velkpack: warning: not installed: notes.txt\n", run.err);
}

// The time the installer needs at least, stated by build and inspect; a
// warning past a minute (an image over 36,002,400 bytes), none below.
TEST_F(VelkpackReleaseChecks, TheLeastExtractionTimeIsStated)
{
    Outcome small = Build(Path("small.exe"));
    ASSERT_EQ(0, small.status) << small.err;
    const size_t smallSize = ReadFileBytes(Path("small.exe")).size();
    EXPECT_TRUE(Has(small.out, ExtractionLine(smallSize))) << small.out;
    EXPECT_EQ("", small.err);

    // A client that does not compress, so that the image passes 36 MB.
    std::string client(36u << 20, '\0');
    uint32_t state = 12345;
    for (char& c : client) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    ASSERT_TRUE(WriteFileBytes(inputs + "/velk32.exe", client));
    client.clear();
    Outcome large = Build(Path("large.exe"));
    ASSERT_EQ(0, large.status) << large.err;
    const size_t largeSize = ReadFileBytes(Path("large.exe")).size();
    ASSERT_GT(largeSize, 36002400u);
    EXPECT_TRUE(Has(large.out, ExtractionLine(largeSize))) << large.out;
    EXPECT_EQ(1, Lines(large.err)) << large.err;
    EXPECT_EQ(0u, large.err.find("velkpack: warning: the installer takes at least 1 min ")) << large.err;
    Outcome inspect = Velkpack("inspect " + Path("large.exe"));
    EXPECT_EQ(0, inspect.status) << inspect.err;
    EXPECT_TRUE(Has(inspect.out, ExtractionLine(largeSize))) << inspect.out;
    EXPECT_EQ(large.err, inspect.err);
}

} // namespace
