/*
 * Turns a licence file into the Windows-1252, CR LF text the installer's wizard shows, and checks
 * that text. ConvertLicence strips a UTF-8 byte-order mark, transcodes UTF-8 holding non-ASCII
 * characters to Windows-1252 (other bytes are taken as Windows-1252 already) and normalises line
 * ends. CheckLicence then rejects text the wizard would show wrongly or the installer would
 * misread, using ShowLicence to find where display stops. The Text functions turn those results
 * into message fragments, and each problem names a 1-based line.
 */
#include "tools/image/licence.h"

#include <cstdio>
#include <cstring>

#include "payload/marker_matcher.h"

namespace {

const char kCut[] = "***";

// The 1-based line of `offset` in `text`.
int LineAt(const std::vector<uint8_t>& text, size_t offset)
{
    int line = 1;
    for (size_t i = 0; i < offset && i < text.size(); i++)
        line += text[i] == '\n';
    return line;
}

std::string OnLine(int line)
{
    return " on line " + std::to_string(line);
}

int IsBlank(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The offset of the first "***" in `text`, or the text's size.
size_t FirstCut(const std::vector<uint8_t>& text)
{
    // Text shorter than three bytes has no cut and yields its size.
    for (size_t i = 0; i + 3 <= text.size(); i++)
        if (memcmp(&text[i], kCut, 3) == 0)
            return i;
    return text.size();
}

// The Windows-1252 byte of a character, or -1 when it has none. 0x80 to
// 0x9F hold typographic characters; 0x81, 0x8D, 0x8F, 0x90 and 0x9D hold
// none, and neither do the C1 controls.
int Windows1252Byte(uint32_t c)
{
    static const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // ASCII and U+00A0 to U+00FF keep their own value as the byte. The rest are searched in the
    // 0x80 to 0x9F row: U+2019 is at index 18 and gives 0x92.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (int i = 0; i < 32; i++)
        if (kHigh[i] != 0 && kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

// Decodes one UTF-8 character at `at` (strictly: no overlong forms, no
// surrogates, nothing past U+10FFFF). Its length, or 0 when the bytes there
// are not UTF-8.
size_t DecodeUtf8(const std::vector<uint8_t>& s, size_t at, uint32_t* c)
{
    // Precondition: at < s.size(). Lead bytes 0xC0, 0xC1 and 0xF5 and above fall to the last
    // branch, since 0xC0 and 0xC1 can only start overlong forms.
    const uint8_t b = s[at];
    size_t length;
    uint32_t least;
    if (b < 0x80) {
        *c = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, least = 0x80, *c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, least = 0x800, *c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, least = 0x10000, *c = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is not UTF-8.
    if (at + length > s.size())
        return 0;
    for (size_t i = 1; i < length; i++) {
        if ((s[at + i] & 0xC0) != 0x80)
            return 0;
        *c = *c << 6 | (s[at + i] & 0x3F);
    }
    // least rejects overlong longer forms: E0 80 80 decodes to 0, which is below 0x800. As a
    // worked case, C3 A9 gives 3 << 6 | 0x29 = U+00E9, with length 2.
    if (*c < least || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF))
        return 0;
    return length;
}

std::string CodePointText(uint32_t c)
{
    char text[16];
    snprintf(text, sizeof text, "U+%04X", c);
    return text;
}

std::string ByteText(uint8_t byte)
{
    char text[8];
    snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

} // namespace

ShownLicence ShowLicence(const std::vector<uint8_t>& text)
{
    ShownLicence shown = {};
    // Only the first kMaxLicenceSize bytes are considered, so a longer text is shown at most up to
    // that limit.
    const size_t window = text.size() < kMaxLicenceSize ? text.size() : kMaxLicenceSize;
    const std::vector<uint8_t> seen(text.begin(), text.begin() + window);
    shown.bytes = FirstCut(seen);
    // The loop bound shrinks to the first NUL found, so the stop is the first NUL or the first
    // "***", whichever comes first.
    for (size_t i = 0; i < shown.bytes; i++)
        if (seen[i] == 0) // the wizard's copy is a C string
            shown.bytes = i;
    // cutLine is set only when the stop is a "***"; a stop at a NUL or at the window's end leaves
    // it 0.
    shown.cutLine = shown.bytes < seen.size() && seen[shown.bytes] == '*' ? LineAt(seen, shown.bytes) : 0;
    shown.lines = LineAt(seen, shown.bytes) - (shown.bytes > 0 && seen[shown.bytes - 1] == '\n' ? 1 : 0);
    return shown;
}

int ConvertLicence(const std::vector<uint8_t>& file, std::vector<uint8_t>* text, LicenceConversion* done,
                   std::string* problem)
{
    *done = LicenceConversion();
    size_t start = 0;
    // Only a leading mark is removed, and its presence requires the rest to be UTF-8.
    if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) {
        done->bomRemoved = 1;
        start = 3;
    }
    // UTF-8 throughout, or taken as Windows-1252 already.
    int utf8 = 1, wide = 0;
    uint32_t c;
    size_t bad = 0;
    // The scan stops at the first invalid sequence and records its offset in bad; wide notes any
    // multibyte character, since pure ASCII needs no transcoding.
    for (size_t i = start, n; utf8 && i < file.size(); i += n) {
        n = DecodeUtf8(file, i, &c);
        if (n == 0) {
            utf8 = 0;
            bad = i;
        }
        wide |= n > 1;
    }
    // Without a mark, bytes that are not UTF-8 are kept as Windows-1252; with one, they are an
    // error naming the first bad byte.
    if (!utf8 && done->bomRemoved) {
        *problem = "begins with the UTF-8 byte-order mark but is not UTF-8: byte " + ByteText(file[bad]) +
                   OnLine(LineAt(file, bad));
        return 0;
    }
    std::vector<uint8_t> ansi;
    // Transcoding runs only for valid UTF-8 that holds a non-ASCII character; the scan above
    // ensures every DecodeUtf8 here returns a length.
    if (utf8 && wide) {
        done->fromUtf8 = 1;
        for (size_t i = start, n; i < file.size(); i += n) {
            n = DecodeUtf8(file, i, &c);
            int byte = Windows1252Byte(c);
            if (byte < 0) {
                *problem = "has the character " + CodePointText(c) + " \"" +
                           std::string(file.begin() + i, file.begin() + i + n) + "\"" + OnLine(LineAt(file, i)) +
                           ", which Windows-1252 has no place for: the wizard shows the licence as ANSI text";
                return 0;
            }
            ansi.push_back(static_cast<uint8_t>(byte));
        }
    } else {
        // ASCII-only UTF-8 (with or without a mark) and text that is not UTF-8 are copied
        // unchanged.
        ansi.assign(file.begin() + start, file.end());
    }
    // Every line end, CR LF, a lone LF or a lone CR, becomes CR LF.
    text->clear();
    for (size_t i = 0; i < ansi.size(); i++) {
        // For example, "a\nb\r" becomes "a\r\nb\r\n" and sets lineEnds, while text already in CR
        // LF leaves it 0.
        if (ansi[i] == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') {
            text->push_back('\r');
            text->push_back('\n');
            i++;
        } else if (ansi[i] == '\r' || ansi[i] == '\n') {
            text->push_back('\r');
            text->push_back('\n');
            done->lineEnds = 1;
        } else {
            text->push_back(ansi[i]);
        }
    }
    // Returns 1 with text filled, or 0 with problem set; the text is not checked here.
    return 1;
}

int CheckLicence(const std::vector<uint8_t>& text, std::string* problem)
{
    if (text.empty()) {
        *problem = "is empty: the licence page would show nothing";
        return 0;
    }
    if (text.size() > kMaxLicenceSize) {
        *problem = "is " + std::to_string(text.size()) + " bytes; the wizard shows at most " +
                   std::to_string(kMaxLicenceSize);
        return 0;
    }
    int line = 1;
    // line advances only after a '\n' has been examined, so each byte, including its own line end,
    // reports the line it belongs to.
    for (size_t i = 0; i < text.size(); line += text[i] == '\n', i++) {
        const uint8_t c = text[i];
        const std::string at = OnLine(line);
        if (c == 0) {
            *problem = "holds a NUL byte" + at + ": the wizard would show the text only up to it";
            return 0;
        }
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
            *problem = "has a CR without LF" + at + ": lines must end with CR LF";
            return 0;
        }
        if (c == '\n' && (i == 0 || text[i - 1] != '\r')) {
            *problem = "has a line end without CR" + at +
                       ": lines must end with CR LF, the only line break of the wizard's text box";
            return 0;
        }
        // Tab, CR and LF are the only control characters allowed, and DEL counts as one.
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
            *problem = "holds the control character " + ByteText(c) + at + ": not plain text";
            return 0;
        }
    }
    // What the wizard shows: up to the first "***", which may stand only
    // on the last line that is not empty.
    const ShownLicence shown = ShowLicence(text);
    // NULs and oversize text are rejected above, so the stop is the first "***" or the text's end.
    size_t visible = 0;
    while (visible < shown.bytes && IsBlank(text[visible]))
        visible++;
    // Blank means space, tab, CR or LF; a stop preceded only by these would show an empty page.
    if (visible == shown.bytes) {
        *problem = shown.cutLine ? "shows nothing: the wizard stops at its first \"***\"" + OnLine(shown.cutLine)
                                 : "holds only blank lines: the licence page would show nothing";
        return 0;
    }
    line = shown.cutLine;
    for (size_t i = shown.bytes; i < text.size(); line += text[i] == '\n', i++)
        if (!IsBlank(text[i]) && line > shown.cutLine) {
            *problem = "has text" + OnLine(line) + " after the \"***\"" + OnLine(shown.cutLine) +
                       ", where the wizard stops: it would never be shown";
            return 0;
        }
    char marker[kMarkerBufferSize];
    AssembleMarker(marker);
    std::string body(text.begin(), text.end());
    // The licence's data lies directly before the payload's, so a scan from the file's start would
    // meet this copy first.
    size_t found = body.find(marker);
    if (found != std::string::npos) {
        *problem = "holds the segment marker" + OnLine(LineAt(text, found)) +
                   ": the installer would take it for the payload's start";
        return 0;
    }
    // Each proper prefix of the marker, longest first, is compared with the text's end, so a text
    // ending in just the marker's first character is rejected: such a tail runs straight into the
    // payload's marker.
    for (int n = kMarkerLength - 1; n >= 1; n--)
        if (body.size() >= static_cast<size_t>(n) && body.compare(body.size() - n, n, marker, n) == 0) {
            *problem = "ends with \"" + std::string(marker, n) +
                       "\", the start of the segment marker: it would hide the payload's first marker";
            return 0;
        }
    return 1;
}

std::string LicenceConversionText(const LicenceConversion& done)
{
    std::string text;
    // Each fragment starts with ", " so it can be appended, and an empty string means nothing was
    // done. A mark on ASCII-only text reports UTF-8 taken as it is.
    if (done.fromUtf8 || done.bomRemoved)
        text += done.fromUtf8 ? ", converted from UTF-8 to Windows-1252" : ", UTF-8 taken as it is";
    if (done.bomRemoved)
        text += " (byte-order mark removed)";
    if (done.lineEnds)
        text += ", line ends turned into CR LF";
    return text;
}

std::string ShownLicenceText(const ShownLicence& shown)
{
    // A cutLine of 0 means there is no "***": the whole text is shown, counted in lines.
    return shown.cutLine ? "shown up to the \"***\" on line " + std::to_string(shown.cutLine)
                         : "shown whole, " + std::to_string(shown.lines) + " lines";
}
