// velkpack signing as a release engineer signs today: with a key generated
// inside a PKCS#11 token (SoftHSM2, with a token made here), with any
// signing command, and velkpack verify on the results. The real velkpack,
// osslsigncode and token library; small real stubs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/test_files.h"

namespace {

const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
const char kPin[] = "7391";
const std::string kKey = "pkcs11:token=Velk%20Release;object=Code%20Key;type=private";

struct CliRun {
    int status;
    std::string output; // standard output and standard error
};

int Lines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class TokenSigning : public ::testing::Test {
protected:
    // One token for the suite (tests/make_test_token.sh): a key pair
    // generated inside it, a self-signed code signing certificate made with
    // that key, written into the token under the key's id and into cert.pem.
    static std::string dir;

    static CliRun Shell(const std::string& command)
    {
        const std::string log = dir + "/.output";
        int status = system(("(" + command + ") >'" + log + "' 2>&1").c_str());
        CliRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(log)};
        remove(log.c_str());
        return run;
    }

    static void SetUpTestSuite()
    {
        char name[] = "/tmp/velkpack-token.XXXXXX";
        ASSERT_TRUE(mkdtemp(name) != NULL);
        dir = name;
        CliRun made = Shell(std::string(getenv("VELK_SOURCE_DIR")) + "/tests/make_test_token.sh '" + dir +
                            "' 'Velk Release' " + kPin);
        ASSERT_EQ(0, made.status) << made.output;
        setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
        // The inputs: the sample texts and a real program as the client.
        const std::string source = std::string(getenv("VELK_SOURCE_DIR")) + "/resources/payload";
        ASSERT_EQ(0, Shell("cp -r '" + source + "' '" + dir + "/inputs' && cp /bin/true '" + dir +
                           "/inputs/velk32.exe'").status);
    }
    static void TearDownTestSuite() { system(("rm -rf '" + dir + "'").c_str()); }

    std::string temp;
    void SetUp() override
    {
        temp = dir + "/tmp";
        ASSERT_EQ(0, Shell("rm -rf '" + temp + "' '" + dir + "/out' && mkdir '" + temp + "' '" + dir + "/out'").status);
    }
    void TearDown() override
    {
        // velkpack leaves no temporary of its own behind.
        EXPECT_EQ("", Shell("ls -A '" + temp + "'").output);
    }

    CliRun Velkpack(const std::string& args, const std::string& env = "")
    {
        return Shell(env + " TMPDIR='" + temp + "' " + VELKPACK_PATH + " " + args);
    }
    CliRun Build(const std::string& out, const std::string& more, const std::string& env = "")
    {
        return Velkpack("build '" + dir + "/inputs' --stub " + STUB_I686 + " -o '" + out + "' " + more, env);
    }
    CliRun Verify(const std::string& setup, const std::string& more = "")
    {
        return Velkpack("verify '" + setup + "' '" + dir + "/inputs' --stub " + STUB_I686 + " " + more);
    }
    CliRun OssslVerify(const std::string& setup)
    {
        return Shell("osslsigncode verify -in '" + setup + "' -CAfile '" + dir + "/cert.pem'");
    }
    std::string SignWithToken() // osslsigncode's own line for the token's key, as a signing command
    {
        return std::string("osslsigncode sign -pkcs11module ") + kModule + " -key '" + kKey + "' -readpass '" + dir +
               "/pin' -certs '" + dir + "/cert.pem' -h sha256 -in {} -out {}.signed && mv {}.signed {}";
    }
};
std::string TokenSigning::dir;

TEST_F(TokenSigning, SignsWithTheTokensKeyAndVerifies)
{
    const std::string module = std::string(" --pkcs11-module ") + kModule;
    // With the certificate's file, and with the token's own certificate
    // (the module then from PKCS11_MODULE_PATH).
    const std::string withCert = dir + "/out/with-cert.exe", fromToken = dir + "/out/from-token.exe";
    CliRun run = Build(withCert, "--sign '" + kKey + "' --cert '" + dir + "/cert.der' --password-file '" + dir + "/pin'" +
                                  module);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("the signature verifies")) << run.output;
    run = Build(fromToken, "--sign '" + kKey + "' --password-file '" + dir + "/pin'",
                std::string("PKCS11_MODULE_PATH=") + kModule);
    ASSERT_EQ(0, run.status) << run.output;
    for (const std::string& setup : {withCert, fromToken}) {
        CliRun verified = OssslVerify(setup);
        EXPECT_EQ(0, verified.status) << verified.output;
        EXPECT_NE(std::string::npos, verified.output.find("Velk Release Signer")) << verified.output;
        verified = Verify(setup);
        EXPECT_EQ(0, verified.status) << verified.output;
        EXPECT_NE(std::string::npos, verified.output.find(" is what " + dir + "/inputs builds with " + STUB_I686 +
                                                          ", signed by Velk Release Signer; the signature verifies"))
            << verified.output;
    }
}

// The PIN reaches osslsigncode in a file, never on its command line: a
// stand-in records its arguments and runs the real one.
TEST_F(TokenSigning, ThePinIsOnNoCommandLine)
{
    const std::string bin = dir + "/bin";
    ASSERT_EQ(0, Shell("mkdir -p '" + bin + "' && printf '#!/bin/sh\\necho \"$*\" >>\"%s/args\"\\n"
                       "exec /usr/bin/osslsigncode \"$@\"\\n' '" + dir + "' >'" + bin + "/osslsigncode' && chmod +x '" +
                       bin + "/osslsigncode' && rm -f '" + dir + "/args'").status);
    CliRun run = Build(dir + "/out/setup.exe", "--sign '" + kKey + "' --password-file '" + dir + "/pin' --pkcs11-module " +
                                                kModule + " --sign-tool '" + bin + "/osslsigncode'");
    ASSERT_EQ(0, run.status) << run.output;
    const std::string args = ReadFileBytes(dir + "/args");
    EXPECT_NE(std::string::npos, args.find("-readpass password.txt")) << args;
    EXPECT_EQ(std::string::npos, args.find(kPin)) << args;
}

// Each refusal is one line, exit 1 (2 for a file velkpack cannot read, or
// a program it cannot run), and nothing written.
TEST_F(TokenSigning, RefusalsAreOneLineWithNothingWritten)
{
    ASSERT_TRUE(WriteFileBytes(dir + "/wrong-pin", "1111\n"));
    ASSERT_TRUE(WriteFileBytes(dir + "/empty-pin", ""));
    ASSERT_EQ(0, Shell("mkdir -p '" + dir + "/win' && cp /bin/true '" + dir + "/win/signtool.exe'").status);
    const std::string pin = " --password-file '" + dir + "/pin'", module = std::string(" --pkcs11-module ") + kModule;
    const std::string noKey = "pkcs11:token=Velk%20Release;object=Other;type=private";
    struct Case {
        std::string args;
        int status;
        std::string line; // the whole error line, after "velkpack: "
    } cases[] = {
        {"--sign '" + kKey + "' --password-file '" + dir + "/wrong-pin'" + module, 1,
         kKey + ": the token refused the PIN in " + dir + "/wrong-pin"},
        {"--sign 'pkcs11:token=Elsewhere;object=Code%20Key;type=private'" + pin + module, 1,
         "pkcs11:token=Elsewhere;object=Code%20Key;type=private: no such token (is it plugged in, and its module the "
         "right one?)"},
        {"--sign '" + noKey + "' --cert '" + dir + "/cert.pem'" + pin + module, 1,
         noKey + ": the token holds no such key"},
        {"--sign '" + noKey + "'" + pin + module, 1,
         noKey + ": the token holds no certificate of that id or label (pkcs11:token=Velk%20Release;object=Other;"
                 "type=cert): no such key, or name its certificate's file with --cert"},
        {"--sign '" + kKey + "'" + pin + " --pkcs11-module " + dir + "/no-module.so", 1,
         dir + "/no-module.so: no such PKCS#11 module"},
        {"--sign '" + kKey + "' --password-file '" + dir + "/empty-pin'" + module, 1,
         dir + "/empty-pin: holds no password: its first line is empty"},
        {"--sign '" + kKey + "'" + pin + module + " --sign-tool '" + dir + "/win/signtool.exe'", 2,
         kKey + ": signtool takes no PKCS#11 URI; sign with osslsigncode (--sign-tool), or with the token's "
                "certificate in the certificate store (--sign cert:THUMBPRINT)"},
        {"--sign cert:0123456789abcdef0123456789abcdef01234567", 2,
         "cert:0123456789abcdef0123456789abcdef01234567: osslsigncode cannot reach the Windows certificate store; "
         "sign with signtool (--sign-tool), or with the certificate's token or file"},
        {"--sign cert:12AB --sign-tool '" + dir + "/win/signtool.exe'", 2,
         "cert:12AB: not a certificate thumbprint (cert: and 40 hexadecimal digits)"},
    };
    const std::string out = dir + "/out/setup.exe";
    for (const Case& c : cases) {
        CliRun run = Build(out, c.args);
        EXPECT_EQ(c.status, run.status) << c.args << "\n" << run.output;
        EXPECT_EQ("velkpack: " + c.line + "\n", run.output) << c.args;
        EXPECT_EQ(std::string::npos, run.output.find(kPin)) << c.args;
        EXPECT_FALSE(Exists(out)) << c.args;
    }
}

// A wrong PIN is told before the first file is encoded: when the signer
// first runs, velkpack has read nothing of the 200 MiB client. (The
// stand-in signer notes what its parent has read, then runs the real one.)
TEST_F(TokenSigning, AWrongPinStopsTheBuildBeforeEncoding)
{
    const std::string big = dir + "/big", bin = dir + "/bin";
    ASSERT_EQ(0, Shell("rm -rf '" + big + "' && cp -r '" + dir + "/inputs' '" + big + "' && truncate -s 200M '" + big +
                       "/velk32.exe' && mkdir -p '" + bin + "' && printf '#!/bin/sh\\ngrep ^rchar /proc/$PPID/io "
                       ">>\"%s/read\"\\nexec /usr/bin/osslsigncode \"$@\"\\n' '" + dir + "' >'" + bin +
                       "/osslsigncode' && chmod +x '" + bin + "/osslsigncode' && rm -f '" + dir + "/read'").status);
    ASSERT_TRUE(WriteFileBytes(dir + "/wrong-pin", "1111\n"));
    const std::string out = dir + "/out/setup.exe";
    CliRun run = Velkpack("build '" + big + "' --stub " + STUB_I686 + " -o '" + out + "' --sign '" + kKey +
                       "' --password-file '" + dir + "/wrong-pin' --pkcs11-module " + kModule + " --sign-tool '" + bin +
                       "/osslsigncode'");
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_EQ("velkpack: " + kKey + ": the token refused the PIN in " + dir + "/wrong-pin\n", run.output);
    const std::string read = ReadFileBytes(dir + "/read");
    ASSERT_EQ(1, Lines(read)) << read;
    EXPECT_LT(atoll(read.c_str() + 6), 16LL << 20) << read; // the stub and the key's files, not the client
    EXPECT_FALSE(Exists(out));
    system(("rm -rf '" + big + "'").c_str());
}

TEST_F(TokenSigning, SignCommandIsProvenByteForByte)
{
    const std::string out = dir + "/out/setup.exe";
    CliRun run = Build(out, "--sign-command \"" + SignWithToken() + "\"");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Succeeded")) << "the command's own output: " << run.output;
    EXPECT_NE(std::string::npos, run.output.find("signed by the signing command as Velk Release Signer")) << run.output;
    EXPECT_EQ(0, OssslVerify(out).status);
    EXPECT_EQ(0, Verify(out).status);

    // Refused: each one line naming the fault, nothing written, and an
    // existing output left as it was. The poke changes one byte of the
    // fourth segment's stream (readme.txt), found by its marker.
    const std::string existing = dir + "/out/existing.exe";
    ASSERT_TRUE(WriteFileBytes(existing, "the release before"));
    ASSERT_TRUE(WriteFileBytes(dir + "/poke.sh",
                               "m=KW; m=${m}AZ\n"
                               "at=$(( $(grep -abo \"$m\" \"$1\" | sed -n 4p | cut -d: -f1) + 10 ))\n"
                               "b=$(od -An -tu1 -j $at -N1 \"$1\" | tr -d ' ')\n"
                               "printf \"\\\\$(printf %o $(( (b + 1) % 256 )))\" | "
                               "dd of=\"$1\" bs=1 seek=$at conv=notrunc 2>/dev/null\n"));
    struct Case {
        std::string command;
        std::string message; // part of the one line
    } cases[] = {
        {"echo going wrong >&2; exit 1", "velkpack: the signing command failed with exit status 1: going wrong\n"},
        {"true", "velkpack: the signing command left the installer unsigned\n"},
        {"sh '" + dir + "/poke.sh' {}", " (payload segment 3 (readme.txt))\n"},
    };
    for (const Case& c : cases) {
        run = Build(existing, "--sign-command \"" + c.command + "\"");
        EXPECT_EQ(1, run.status) << c.command << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.message)) << c.command << "\n" << run.output;
        EXPECT_EQ(1, Lines(run.output.substr(run.output.find("velkpack: ")))) << c.command << "\n" << run.output;
        EXPECT_EQ("the release before", ReadFileBytes(existing)) << c.command;
    }
}

// velkpack verify names where an installer differs from what the inputs
// build: a file changed, another stub, another licence.
TEST_F(TokenSigning, VerifyNamesTheRegionThatDiffers)
{
    const std::string setup = dir + "/out/setup.exe";
    CliRun run = Build(setup, "--sign '" + kKey + "' --password-file '" + dir + "/pin' --pkcs11-module " + kModule);
    ASSERT_EQ(0, run.status) << run.output;
    ASSERT_EQ(0, Shell("rm -rf '" + dir + "/changed' && cp -r '" + dir + "/inputs' '" + dir + "/changed' && "
                       "echo one more line >>'" + dir + "/changed/servers.ini'").status);
    ASSERT_TRUE(WriteFileBytes(dir + "/other-licence.txt", "Another licence.\r\n"));
    struct Case {
        std::string command;
        std::string region;
    } cases[] = {
        {"verify '" + setup + "' '" + dir + "/changed' --stub " + STUB_I686, "(payload segment 8 (servers.ini))\n"},
        {"verify '" + setup + "' '" + dir + "/inputs' --stub " + STUB_X86_64, "offset 132 (header)"},
        {"verify '" + setup + "' '" + dir + "/inputs' --stub " + STUB_I686 + " --licence '" + dir + "/other-licence.txt'",
         "(resources: the licence)\n"},
    };
    for (const Case& c : cases) {
        run = Velkpack(c.command);
        EXPECT_EQ(1, run.status) << c.command << "\n" << run.output;
        EXPECT_EQ(0u, run.output.find("velkpack: " + setup + " is not what ")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.region)) << c.command << "\n" << run.output;
        EXPECT_EQ(1, Lines(run.output)) << run.output;
    }
    // A signature that no longer matches: the file is what the inputs
    // build, the signature is refused.
    ASSERT_EQ(0, Shell("cp '" + setup + "' '" + dir + "/out/broken.exe' && printf X | dd of='" + dir +
                       "/out/broken.exe' bs=1 seek=$(( $(stat -c %s '" + setup + "') - 40 )) conv=notrunc").status);
    run = Verify(dir + "/out/broken.exe");
    EXPECT_NE(0, run.status) << run.output;
}

} // namespace
