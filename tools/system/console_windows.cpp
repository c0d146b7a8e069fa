// The tool's words on Windows: the arguments come from the wide command
// line, and a line for a console is written as UTF-16; a pipe or a file is
// given UTF-8.
#include <windows.h>

#include <shellapi.h>

#include <io.h>
#include <vector>

#include "tools/system/console.h"
#include "tools/system/per_system.h"

namespace {

// The arguments in UTF-8, kept for the whole run.
std::vector<std::string> g_arguments;
std::vector<char*> g_argv;

} // namespace

std::wstring WideFromUtf8(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (length <= 1)
        return std::string();
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], length, NULL, NULL);
    utf8.resize(static_cast<size_t>(length - 1));
    return utf8;
}

void TakeUtf8Arguments(int* argc, char*** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return; // out of memory: the narrow arguments stay
    g_arguments.clear();
    for (int k = 0; k < count; k++)
        g_arguments.push_back(Utf8FromWide(wide[k]));
    LocalFree(wide);
    g_argv.clear();
    for (std::string& argument : g_arguments)
        g_argv.push_back(&argument[0]);
    g_argv.push_back(NULL);
    *argc = count;
    *argv = g_argv.data();
}

int WriteText(FILE* stream, const std::string& text)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        // The C library gives an unbuffered stream a whole buffer on its
        // first fwrite: standard error is flushed at once, so that its
        // lines come as they are said, before what standard output holds.
        if (fwrite(text.data(), 1, text.size(), stream) != text.size())
            return 0;
        return stream != stderr || fflush(stream) == 0;
    }
    // What the stream holds goes first, so that the lines keep their order.
    fflush(stream);
    std::wstring wide = WideFromUtf8(text);
    for (size_t done = 0; done < wide.size();) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(wide.size() - done < 16384 ? wide.size() - done : 16384);
        if (!WriteConsoleW(handle, wide.data() + done, want, &put, NULL) || put == 0)
            return 0;
        done += put;
    }
    return 1;
}
