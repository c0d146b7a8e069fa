#include "tools/cli/help.h"

const char kVelkpackHelp[] =
    "usage: velkpack COMMAND ARGS...\n"
    "  pack DIR -o PAYLOAD [--crc-header FILE]   build the payload container\n"
    "  build DIR [--stub STUB] -o SETUP [...]    write a finished (signed) installer\n"
    "  encode IN OUT                             compress one file into a stream\n"
    "  decode IN OUT                             decompress one stream\n"
    "  inspect FILE                              list the segments of a payload or installer\n"
    "  --version                                 print the version and the default stub\n"
    "  --help, -h                                print this help\n"
    "Run 'velkpack COMMAND --help' for more.\n";

const char kPackUsage[] =
    "usage: velkpack pack DIR -o PAYLOAD [--crc-header FILE]\n"
    "Compresses the ten files of the install file table, read from DIR by their\n"
    "exact names, joins them into the marked payload container, proves it (scan\n"
    "and decode) and writes it to PAYLOAD. With --crc-header, also writes the\n"
    "payload's CRC-32 as a C header (VELK_EXPECTED_PAYLOAD_CRC) for other tools;\n"
    "velkpack build writes it into the installer image itself.\n";
const char kBuildUsage[] =
    "usage: velkpack build DIR [--stub STUB.exe] -o SETUP.exe [--licence FILE]\n"
    "                      [--sign CERT.p12 [--password-file FILE] [--timestamp URL]\n"
    "                      [--sign-tool PATH]]\n"
    "Writes the installer SETUP.exe: the stub (any velk-setup.exe built by this\n"
    "project, i686 or x86_64; without --stub, the stub released with velkpack)\n"
    "carrying the ten files of DIR, packed as pack does, and the licence text of\n"
    "FILE (plain text with CR LF line ends, at most 2900 bytes; without\n"
    "--licence, the stub's). The installer is proven (its resources, its payload\n"
    "scanned from offset 0 and decoded, its CRC) before it is written. With\n"
    "--sign, it is signed using the PKCS#12 certificate CERT.p12, whose password\n"
    "is read from FILE, with an RFC 3161 time stamp from URL when given; the\n"
    "signature is verified and the signed file proven again. The signing program\n"
    "is PATH (signtool or osslsigncode, told by its name); without --sign-tool,\n"
    "osslsigncode on the PATH on Linux, and on Windows signtool.exe on the PATH,\n"
    "else osslsigncode.exe.\n";
const char kEncodeUsage[] =
    "usage: velkpack encode IN OUT\n"
    "Compresses IN into one LZHUF stream (4-byte length header first) in OUT.\n";
const char kDecodeUsage[] =
    "usage: velkpack decode IN OUT\n"
    "Decodes one LZHUF stream (4-byte length header first) from IN into OUT.\n";
const char kVersionUsage[] =
    "usage: velkpack --version\n"
    "Prints velkpack's version, the path of the stub released with it (the one\n"
    "build takes without --stub) and the version of the installer it carries.\n";
const char kInspectUsage[] =
    "usage: velkpack inspect FILE\n"
    "Scans FILE (a payload or a built installer) as the installer's checksum\n"
    "scan does and lists its segments, their CRC-32 and the final pair of\n"
    "markers. Exit status 0 only for a well-formed container of ten segments.\n";
