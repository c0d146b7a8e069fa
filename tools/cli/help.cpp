/*
 * Holds the usage texts that velkpack prints for --help: one general summary and one text per
 * command, each a single constant built from joined string literals. They are plain data; nothing
 * here formats or checks them, so a change in what a command does has to be carried into its text
 * by hand.
 */
#include "tools/cli/help.h"

// The general summary: one line per command, aligned in two columns, ending with a pointer to each
// command's own help.
const char kVelkpackHelp[] =
    "usage: velkpack COMMAND ARGS...\n"
    "  pack DIR -o PAYLOAD [--crc-header FILE]   build the payload container\n"
    "  build DIR [--stub STUB] -o SETUP [...]    write a finished (signed) installer\n"
    "  encode IN OUT                             compress one file into a stream\n"
    "  decode IN OUT                             decompress one stream\n"
    "  inspect FILE                              check a payload or installer as the installer reads it\n"
    "  --version                                 print the version and the default stub\n"
    "  --help, -h                                print this help\n"
    "Run 'velkpack COMMAND --help' for more.\n";

// Describes pack's result: the container proven by scan and decode, plus an optional C header
// carrying its CRC-32.
const char kPackUsage[] =
    "usage: velkpack pack DIR -o PAYLOAD [--crc-header FILE]\n"
    "Compresses the ten files of the install file table, read from DIR by their\n"
    "exact names, joins them into the marked payload container, proves it (scan\n"
    "and decode) and writes it to PAYLOAD. With --crc-header, also writes the\n"
    "payload's CRC-32 as a C header (VELK_EXPECTED_PAYLOAD_CRC) for other tools;\n"
    "velkpack build writes it into the installer image itself. DIR is checked\n"
    "as build checks it.\n";
// The longest text; its second part lists the rules the licence must meet. The extraction figures
// follow from its own numbers: 15001 bytes per 25 ms step is 40 steps a second, about 600 KB/s, so
// 36 MB takes about 60 seconds, the minute past which build warns.
const char kBuildUsage[] =
    "usage: velkpack build DIR [--stub STUB.exe] -o SETUP.exe [--licence FILE]\n"
    "                      [--sign CERT.p12 [--password-file FILE] [--timestamp URL]\n"
    "                      [--sign-tool PATH]]\n"
    "Writes the installer SETUP.exe: the stub (any velk-setup.exe built by this\n"
    "project, i686 or x86_64, or velk-setup-stub.exe, the product without its\n"
    "payload; without --stub, the stub released with velkpack) carrying the ten\n"
    "files of DIR, packed as pack does, and the licence text of FILE (without\n"
    "--licence, the stub's). DIR is checked as a whole before any work: every\n"
    "missing file is named, and so is a name in other letter case; files that\n"
    "are not installed are named on a warning line. The installer is proven\n"
    "(its resources, its payload scanned from offset 0 and decoded, its CRC)\n"
    "before it is written. With --sign, it is signed using the PKCS#12\n"
    "certificate CERT.p12, whose password is the first line of FILE, with an\n"
    "RFC 3161 time stamp from URL when given; the signature is verified and the\n"
    "signed file proven again. The signing program is PATH (signtool or\n"
    "osslsigncode, told by its name); without --sign-tool, osslsigncode on the\n"
    "PATH on Linux, and on Windows signtool.exe on the PATH, else\n"
    "osslsigncode.exe. The table ends with the least time the installer takes\n"
    "to extract: it reads 15001 bytes per 25 ms step, about 0.6 MB/s whatever\n"
    "the machine; past a minute (an installer over 36 MB) a warning follows.\n"
    "\n"
    "The licence is made what the wizard shows:\n"
    "  - UTF-8 text, with or without a byte-order mark, becomes Windows-1252;\n"
    "    a character that has no place there is refused, with its line.\n"
    "  - Bytes that are not UTF-8 are taken as Windows-1252.\n"
    "  - LF and mixed line ends become CR LF.\n"
    "  - The wizard shows the text up to its first \"***\": one may stand on\n"
    "    the last line; text after it, or a licence that shows nothing, is\n"
    "    refused, with the line.\n"
    "  - At most 2900 bytes once converted; no NUL or other control character\n"
    "    but tab; no segment marker, nor the start of one at its end.\n";
// Encode and decode describe the same stream format from its two sides: a 4-byte length header,
// then the LZHUF data.
const char kEncodeUsage[] =
    "usage: velkpack encode IN OUT\n"
    "Compresses IN into one LZHUF stream (4-byte length header first) in OUT.\n";
const char kDecodeUsage[] =
    "usage: velkpack decode IN OUT\n"
    "Decodes one LZHUF stream (4-byte length header first) from IN into OUT.\n";
// States that a missing default stub is reported rather than failed: the exit status stays 0.
const char kVersionUsage[] =
    "usage: velkpack --version\n"
    "Prints velkpack's version, the path of the stub released with it (the one\n"
    "build takes without --stub) and the version of the installer it carries;\n"
    "without that stub, \"default stub: none (looked for PATH)\", exit status 0.\n";
// Ties inspect's exit status 0 to the installer installing, and each failed check to one line
// naming it.
const char kInspectUsage[] =
    "usage: velkpack inspect FILE\n"
    "Checks FILE (a payload or a built installer) as the installer will read\n"
    "it, and lists its segments as the installer's checksum scan sees them.\n"
    "For an installer it also checks that the image is whole, that the CRC it\n"
    "stores is the payload's, and that its licence shows; it names the\n"
    "signer and digest of a signature and whether the file is still the one\n"
    "signed, and gives the least extraction time. Every segment must decode to\n"
    "its declared length. Exit status 0 means that the installer will install;\n"
    "a failed check is one line naming it and what the installer would do.\n";
