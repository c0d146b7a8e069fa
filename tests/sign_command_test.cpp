// The signing program's command lines as velkpack composes them, for each
// kind of key and each signer, and the lines it makes of a signer's
// failures. The same code composes them in velkpack and velkpack.exe; on
// Windows this runs under Wine too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/image/sign_command.h"
#include "tools/system/file_io.h"

namespace {

// Joins the arguments with single spaces, so an empty list gives "". An argument that holds a
// space, such as "a secret", cannot be told apart from two arguments in the joined line; the cases
// compare only this flat text.
std::string Joined(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

TEST(SignCommand, ComposesEachSignersLineForEachKindOfKey)
{
    // Each signer pairs the program name with its kind. The name is the first word of every
    // expected line, so the composed arguments begin with the program itself.
    const Signer ossl = {"osslsigncode", Osslsigncode}, signtool = {"signtool.exe", Signtool};
    // The key is a PKCS#11 URI of type private. Where no certificate is given, the third case
    // expects the same URI with type=cert to be passed as -pkcs11cert.
    const std::string uri = "pkcs11:token=Release;object=Code%20Key;type=private";
    struct Case {
        Signer signer;
        SignRequest request;
        // The expected arguments, compared as joined text, so both order and spelling are checked.
        std::string line; // the arguments joined by spaces
    } cases[] = {
        {ossl, {"signer.p12", "certificate.p12", "", "", "password.txt", "", "http://ts.example/", "u.exe", "s.exe"},
         "osslsigncode sign -pkcs12 certificate.p12 -h sha256 -readpass password.txt -ts http://ts.example/ "
         "-in u.exe -out s.exe"},
        {ossl, {uri, "", "certificates.pem", "/usr/lib/softhsm/libsofthsm2.so", "password.txt", "", "", "u.exe", "s.exe"},
         "osslsigncode sign -pkcs11module /usr/lib/softhsm/libsofthsm2.so -key " + uri +
             " -certs certificates.pem -h sha256 -readpass password.txt -in u.exe -out s.exe"},
        // Without --cert, the token's certificate of the same label; on
        // Windows the module is the token's DLL.
        {ossl, {uri, "", "", "C:\\Windows\\System32\\eTPKCS11.dll", "password.txt", "", "", "u.exe", "s.exe"},
         "osslsigncode sign -pkcs11module C:\\Windows\\System32\\eTPKCS11.dll -key " + uri +
             " -pkcs11cert pkcs11:token=Release;object=Code%20Key;type=cert -h sha256 -readpass password.txt "
             "-in u.exe -out s.exe"},
        {signtool, {"cert:0123456789abcdef0123456789ABCDEF01234567", "", "", "", "", "", "http://ts.example/", "s.exe", ""},
         "signtool.exe sign /fd sha256 /sha1 0123456789abcdef0123456789ABCDEF01234567 /tr http://ts.example/ "
         "/td sha256 s.exe"},
        {signtool, {"signer.p12", "certificate.p12", "", "", "-", "a secret", "", "s.exe", ""},
         "signtool.exe sign /fd sha256 /f certificate.p12 /p a secret s.exe"},
    };
    // ASSERT_EQ stops the test at the first case that fails to compose, so a later case is never
    // checked against arguments left over from that failure.
    for (const Case& c : cases) {
        std::vector<std::string> args;
        std::string error;
        ASSERT_EQ(ToolOk, ComposeSignArguments(c.signer, c.request, &args, &error)) << c.line << ": " << error;
        EXPECT_EQ(c.line, Joined(args));
    }

    // A key the signer cannot use: one line, no arguments run.
    std::vector<std::string> args;
    std::string error;
    // Only the key is set here. Every other request field keeps its default, so the refusal rests
    // on the URI alone.
    SignRequest token;
    token.key = uri;
    // A PKCS#11 URI handed to signtool is refused with ToolIoError. The whole message is compared,
    // and it names the two ways out.
    EXPECT_EQ(ToolIoError, ComposeSignArguments(signtool, token, &args, &error));
    EXPECT_EQ(uri + ": signtool takes no PKCS#11 URI; sign with osslsigncode (--sign-tool), or with the token's "
                    "certificate in the certificate store (--sign cert:THUMBPRINT)",
              error);
    SignRequest store;
    store.key = "cert:0123456789abcdef0123456789abcdef01234567";
    error.clear();
    // The reverse pairing: osslsigncode is refused a "cert:" key from the certificate store.
    EXPECT_EQ(ToolIoError, ComposeSignArguments(ossl, store, &args, &error));
    EXPECT_NE(std::string::npos, error.find("osslsigncode cannot reach the Windows certificate store")) << error;
    // A refusal must fit on one line, with no newline anywhere in the message.
    EXPECT_EQ(std::string::npos, error.find('\n'));
}

TEST(SignCommand, TakesTheCertificateOfTheKeysIdOrLabel)
{
    // The token and object attributes are kept, and the type becomes cert, placed last.
    EXPECT_EQ("pkcs11:token=T;object=K;type=cert", CertificateUriOf("pkcs11:token=T;object=K;type=private"));
    // When the key is named by id rather than by label, the id is kept and type=cert still goes
    // last, whatever its place in the input.
    EXPECT_EQ("pkcs11:token=T;id=%01;type=cert", CertificateUriOf("pkcs11:token=T;type=private;id=%01"));
    // The query part after '?' (here a pin-source) is dropped from the certificate URI.
    EXPECT_EQ("pkcs11:object=K;type=cert", CertificateUriOf("pkcs11:object=K?pin-source=file:/p"));
}

// SignFailureLine turns osslsigncode's output into one message. Token failures it recognises name
// the URI and set malformed to 1; anything else falls back to the output's last line with
// malformed 0.
TEST(SignCommand, TellsWhatTheTokenRefused)
{
    const std::string uri = "pkcs11:token=T;object=K;type=private";
    struct Case {
        const char* output;
        std::string line;
        int malformed;
    } cases[] = {
        {"Login failed\n4080:error:430000A0:PKCS#11 module:ERR_CKR_error:PIN incorrect:p11_slot.c:208:\nFailed\n",
         uri + ": the token refused the PIN in pin.txt", 1},
        {"No matching initialized token was found for private key\nFailed to read key or certificates\n",
         uri + ": no such token (is it plugged in, and its module the right one?)", 1},
        {"The private key was not found at: pkcs11:...\nFailed to read key or certificates\n",
         uri + ": the token holds no such key", 1},
        {"/x.so: cannot open shared object file\nUnable to load module /x.so\n",
         uri + ": the PKCS#11 module cannot be loaded (name it with --pkcs11-module)", 1},
        {"Engine \"pkcs11\" set.\nSomething else went wrong\n",
         "osslsigncode could not sign the installer: Something else went wrong", 0},
    };
    for (const Case& c : cases) {
        // Starting at -1, a value the function never gives in these cases, shows whether it set
        // the flag at all.
        int malformed = -1;
        EXPECT_EQ(c.line, SignFailureLine(Osslsigncode, KeyInToken, uri, "pin.txt", "", c.output, &malformed));
        EXPECT_EQ(c.malformed, malformed) << c.line;
    }
    // The PIN file's name is the user's, never the work folder's copy.
    int malformed = 0;
    // Given "pin.txt" as the PIN file, the message must not mention the work folder's
    // "password.txt".
    EXPECT_EQ(std::string::npos,
              SignFailureLine(Osslsigncode, KeyInToken, uri, "pin.txt", "", "PIN incorrect", &malformed)
                  .find("password.txt"));
    // Trailing empty and blank lines are skipped, and the carriage return is stripped from the
    // line returned.
    EXPECT_EQ("the last line", LastLine("first\nthe last line\r\n\n  \n"));
    // The work folder's names never reach a message.
    EXPECT_EQ("Failed to read password from file: release.pin; cannot open the signed installer",
              WithUsersNames("Failed to read password from file: password.txt; cannot open signed.exe",
                             {{"unsigned.exe", "the installer"},
                              {"signed.exe", "the signed installer"},
                              {"password.txt", "release.pin"}}));
}

} // namespace
