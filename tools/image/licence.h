// The licence text as the wizard shows it. The wizard copies at most 2900
// bytes of raw data 3 into a multi-line edit control as ANSI text, cut at
// its first "***": so the text is Windows-1252 with CR LF line ends, and a
// "***" may stand only on its last line.
//
// A licence file is taken as it is written on any system: LF (or mixed)
// line ends become CR LF; a UTF-8 text, with or without a byte-order
// mark, becomes Windows-1252 when every character has a place there;
// bytes that are not UTF-8 are taken as Windows-1252 already.
#ifndef VELK_TOOLS_LICENCE_H
#define VELK_TOOLS_LICENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most the wizard shows of the licence: it copies at most this many
// bytes of raw data 3 into its text box.
const size_t kMaxLicenceSize = 2900;

// The largest licence file read: every one of kMaxLicenceSize characters
// in three bytes of UTF-8, and a byte-order mark.
const size_t kMaxLicenceFileSize = 3 * kMaxLicenceSize + 3;

// What the wizard shows of a licence text.
struct ShownLicence {
    size_t bytes;  // shown, up to the first "***" (or the whole text)
    int cutLine;   // the line of that "***"; 0: none, the text is shown whole
    int lines;     // lines shown (a "***" line counts with them)
};

// How the wizard shows `text`.
ShownLicence ShowLicence(const std::vector<uint8_t>& text);

// What was done to a licence file to make raw data 3 of it.
struct LicenceConversion {
    int fromUtf8 = 0;     // converted from UTF-8 to Windows-1252
    int bomRemoved = 0;   // a UTF-8 byte-order mark removed
    int lineEnds = 0;     // line ends turned into CR LF
};

// Turns a licence file's bytes into the text raw data 3 holds. 1, or 0
// with `problem` naming the first character that Windows-1252 has no place
// for, and its line.
int ConvertLicence(const std::vector<uint8_t>& file, std::vector<uint8_t>* text, LicenceConversion* done,
                   std::string* problem);

// Checks a licence text as raw data 3 holds it: not longer than the wizard
// shows, plain text (no NUL or other control character but tab, lines
// ended by CR LF, which the wizard's text box needs), a shown part that is
// not empty, nothing after a "***" line but empty lines, no segment
// marker, and no proper prefix of the marker at its end (it would join the
// payload's first marker and hide it). 1 when sound, else 0 and `problem`
// says why ("is empty: ..."), naming the line where a line is at fault.
int CheckLicence(const std::vector<uint8_t>& text, std::string* problem);

// What a conversion did, for the build's table: "" or ", converted from
// UTF-8 (byte-order mark removed), LF line ends turned into CR LF".
std::string LicenceConversionText(const LicenceConversion& done);

// "shown whole, 22 lines" or "shown up to the '***' on line 22".
std::string ShownLicenceText(const ShownLicence& shown);

#endif
