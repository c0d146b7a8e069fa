// velkpack.exe as a release engineer on Windows runs it: the real program,
// started by CreateProcessA, on real files, under Wine. The file-safety
// table: every path that must be refused, each run in a folder that must be
// left exactly as it was (names, attributes, sizes, contents), with one
// line and exit status 2; then the outputs that replace a file, and the
// console's Ctrl+C and Ctrl+Break while a temporary exists.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/crc32.h"
#include "tests/test_files.h"

namespace {

// A path of the Linux host as this Windows program reaches it.
std::string HostPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

const std::string& Velkpack()
{
    static const std::string path = HostPath(VELKPACK_EXE);
    return path;
}

struct ExeRun {
    DWORD status;
    std::string output; // standard output and standard error, line ends as "\n"
};

// Starts velkpack.exe with `args` (a command line as typed) in `folder`,
// its output in a file of the folder's parent; `flags` go to
// CreateProcessA. Returns its process, or null.
HANDLE Start(const std::string& args, const std::string& folder, const std::string& log, DWORD flags,
             DWORD* id = NULL)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE output = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherited, CREATE_ALWAYS, 0, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return NULL;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::string command = "\"" + Velkpack() + "\" " + args;
    PROCESS_INFORMATION process;
    BOOL started = CreateProcessA(Velkpack().c_str(), &command[0], NULL, NULL, TRUE, flags, NULL, folder.c_str(),
                                  &startup, &process);
    CloseHandle(output);
    if (!started)
        return NULL;
    CloseHandle(process.hThread);
    if (id)
        *id = process.dwProcessId;
    return process.hProcess;
}

std::string ReadLog(const std::string& log)
{
    std::string text = ReadFileBytes(log);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    DeleteFileA(log.c_str());
    return text;
}

ExeRun RunVelkpack(const std::string& args, const std::string& folder)
{
    const std::string log = folder + "\\..\\velkpack.log";
    ExeRun run = {0xFFFFFFFF, ""};
    HANDLE process = Start(args, folder, log, 0);
    if (!process)
        return run;
    if (WaitForSingleObject(process, 120000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &run.status);
    else
        TerminateProcess(process, 124);
    CloseHandle(process);
    run.output = ReadLog(log);
    return run;
}

int CountLines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Everything in the folder: names, attributes, sizes and the CRC-32 of
// every file that can be read (a locked one shows as such). Two equal
// snapshots mean nothing was created, removed, replaced or changed.
std::string Snapshot(const std::string& dir, const std::string& prefix = "")
{
    std::vector<std::string> lines;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return "(unreadable " + dir + ")";
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "\\" + name;
        char line[128];
        snprintf(line, sizeof line, " %08lx %lu", found.dwFileAttributes, found.nFileSizeLow);
        std::string entry = prefix + name + line;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entry += "\n" + Snapshot(path, prefix + name + "\\");
        } else {
            HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                      OPEN_EXISTING, 0, NULL);
            if (file == INVALID_HANDLE_VALUE) {
                entry += " (cannot be read)\n";
            } else {
                std::vector<uint8_t> bytes(found.nFileSizeLow);
                DWORD got = 0;
                ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, NULL);
                CloseHandle(file);
                entry += " crc " + std::to_string(Crc32(bytes.data(), got)) + "\n";
            }
        }
        lines.push_back(entry);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const std::string& line : lines)
        listing += line;
    return listing;
}

// Names in the folder that look like velkpack's temporaries.
std::vector<std::string> Temporaries(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*.velkpack-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

void WriteFile(const std::string& path, const std::string& data)
{
    ASSERT_TRUE(WriteFileBytes(path, data)) << path;
}

// Bytes that compress little and take the encoder a while.
std::string NoisyBytes(size_t size)
{
    std::string data(size, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 23);
    }
    return data;
}

class VelkpackExe : public ::testing::Test {
protected:
    std::string root; // holds the work folder and the run's log
    std::string dir;  // where velkpack.exe runs
    std::vector<HANDLE> held;

    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_NE(0u, GetTempPathA(sizeof temp, temp));
        root = std::string(temp) + "velkpack-exe-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = root + "\\work";
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), NULL)) << root;
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL)) << dir;
        // The ten files: the sample payload, with this machine's velkpack.exe
        // standing in for the client.
        const char* source = getenv("VELK_SOURCE_DIR");
        ASSERT_TRUE(source != NULL);
        const std::string inputs = dir + "\\inputs";
        ASSERT_TRUE(CreateDirectoryA(inputs.c_str(), NULL));
        WIN32_FIND_DATAA found;
        const std::string payload = HostPath(std::string(source) + "/resources/payload");
        HANDLE search = FindFirstFileA((payload + "\\*").c_str(), &found);
        ASSERT_NE(INVALID_HANDLE_VALUE, search);
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                ASSERT_TRUE(CopyFileA((payload + "\\" + found.cFileName).c_str(),
                                      (inputs + "\\" + found.cFileName).c_str(), TRUE));
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
        ASSERT_TRUE(CopyFileA(Velkpack().c_str(), (inputs + "\\velk32.exe").c_str(), TRUE));
    }
    void TearDown() override
    {
        for (HANDLE handle : held)
            CloseHandle(handle);
        for (const char* name : {"readonly.bin", "readonly.h"})
            SetFileAttributesA((dir + "\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveTree(root);
    }
    // Holds `name` open as another program would: `access` and `share` as
    // CreateFileA takes them, until the test ends.
    void Hold(const std::string& name, DWORD access, DWORD share)
    {
        HANDLE handle = CreateFileA((dir + "\\" + name).c_str(), access, share, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle) << name;
        held.push_back(handle);
    }
};

// Every row: one line naming the path, exit status 2, and the folder
// exactly as it was, other files and attributes included, with nothing
// left beside the output.
TEST_F(VelkpackExe, RefusedPathsChangeNothing)
{
    WriteFile(dir + "\\a.txt", "a text to compress, a text to compress, a text to compress\r\n");
    WriteFile(dir + "\\long file name.txt", "a file with a long name and a short one\r\n");
    WriteFile(dir + "\\old.bin", "the old content");
    WriteFile(dir + "\\readonly.bin", "a read-only file");
    WriteFile(dir + "\\readonly.h", "a read-only header");
    WriteFile(dir + "\\locked.bin", "a file another program holds");
    WriteFile(dir + "\\writing.txt", "a file another program writes");
    ASSERT_TRUE(SetFileAttributesA((dir + "\\readonly.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesA((dir + "\\readonly.h").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateHardLinkA((dir + "\\hard.txt").c_str(), (dir + "\\a.txt").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA((dir + "\\sub").c_str(), NULL));
    ExeRun encoded = RunVelkpack("encode a.txt s.lzh", dir);
    ASSERT_EQ(0u, encoded.status) << encoded.output;
    Hold("locked.bin", GENERIC_READ, FILE_SHARE_READ);
    Hold("writing.txt", GENERIC_WRITE, FILE_SHARE_READ);

    // The short 8.3 name of the long one, as Windows gives it.
    char shortName[MAX_PATH];
    ASSERT_NE(0u, GetShortPathNameA((dir + "\\long file name.txt").c_str(), shortName, sizeof shortName));
    std::string shortPath = shortName;
    std::string shortLeaf = shortPath.substr(shortPath.find_last_of('\\') + 1);
    EXPECT_NE("long file name.txt", shortLeaf) << "no short name";

    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        // An output that is an input, however it is spelled.
        {"encode a.txt a.txt", "a.txt: is the same file as the input a.txt"},
        {"encode a.txt A.TXT", "A.TXT: is the same file as the input a.txt"},
        {"encode a.txt .\\a.txt", ".\\a.txt: is the same file as the input a.txt"},
        {"encode a.txt ./a.txt", "./a.txt: is the same file as the input a.txt"},
        {"encode a.txt sub\\..\\a.txt", "sub\\..\\a.txt: is the same file as the input a.txt"},
        {"encode a.txt \"" + dir + "\\A.txt\"", "\\A.txt: is the same file as the input a.txt"},
        {"encode \"" + dir + "/a.txt\" a.txt", "a.txt: is the same file as the input " + dir + "/a.txt"},
        {"encode \"long file name.txt\" " + shortLeaf,
         shortLeaf + ": is the same file as the input long file name.txt"},
        {"encode " + shortLeaf + " \"long file name.txt\"",
         "long file name.txt: is the same file as the input " + shortLeaf},
        {"encode a.txt hard.txt", "hard.txt: is the same file as the input a.txt"},
        {"decode s.lzh S.LZH", "S.LZH: is the same file as the input s.lzh"},
        {"pack inputs -o inputs\\README.TXT", "inputs\\README.TXT: is the same file as the input inputs/readme.txt"},
        {"pack inputs -o old.bin --crc-header INPUTS/velk.ini", "INPUTS/velk.ini: is the same file as the input"},
        // Two outputs of one call that are one file, existing or not.
        {"pack inputs -o p.bin --crc-header P.BIN", "P.BIN: is the same file as the output p.bin"},
        {"pack inputs -o p.bin --crc-header .\\p.bin", ".\\p.bin: is the same file as the output p.bin"},
        {"pack inputs -o old.bin --crc-header OLD.BIN", "OLD.BIN: is the same file as the output old.bin"},
        // Devices, by their reserved names in any case, with an
        // extension, in a folder, and in the device namespace.
        {"encode NUL out.lzh", "NUL: is a device, not a regular file"},
        {"encode con.txt out.lzh", "con.txt: is a device, not a regular file"},
        {"inspect COM1", "COM1: is a device, not a regular file"},
        {"decode s.lzh nul", "nul: is a device, not a regular file"},
        {"encode a.txt NUL.lzh", "NUL.lzh: is a device, not a regular file"},
        {"encode a.txt sub\\aux", "sub\\aux: is a device, not a regular file"},
        {"encode a.txt LPT1", "LPT1: is a device, not a regular file"},
        {"encode a.txt \\\\.\\NUL", "\\\\.\\NUL: is a device, not a regular file"},
        {"pack inputs -o CON", "CON: is a device, not a regular file"},
        {"pack inputs -o old.bin --crc-header prn.h", "prn.h: is a device, not a regular file"},
        // Folders.
        {"encode sub out.lzh", "sub: is a folder, not a regular file"},
        {"inspect sub", "sub: is a folder, not a regular file"},
        {"encode a.txt sub", "sub: is a folder, not a regular file"},
        {"encode a.txt sub\\", "sub\\: names a folder, not a file"},
        {"pack inputs -o inputs", "inputs: is a folder, not a regular file"},
        // Outputs that cannot be replaced: the other output stays as it was.
        {"encode a.txt readonly.bin", "readonly.bin: is read-only; it is not replaced"},
        {"pack inputs -o old.bin --crc-header readonly.h", "readonly.h: is read-only; it is not replaced"},
        {"encode a.txt locked.bin", "locked.bin: is in use by another program; it is not replaced"},
        {"pack inputs -o old.bin --crc-header locked.bin", "locked.bin: is in use by another program"},
        {"encode a.txt nofolder\\out.lzh", "nofolder\\out.lzh: cannot be written: its folder nofolder does not exist"},
        {"pack inputs -o old.bin --crc-header nofolder\\h", "nofolder\\h: cannot be written"},
        // An input another program is writing.
        {"encode writing.txt out.lzh", "writing.txt: cannot be opened: it is in use by another program"},
    };
    for (const Case& c : cases) {
        std::string before = Snapshot(dir);
        ExeRun run = RunVelkpack(c.args, dir);
        EXPECT_EQ(2u, run.status) << c.args << "\n" << run.output;
        EXPECT_EQ(0u, run.output.find("velkpack: ")) << c.args << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.message)) << c.args << "\n" << run.output;
        EXPECT_EQ(1, CountLines(run.output)) << c.args << "\n" << run.output;
        EXPECT_EQ(before, Snapshot(dir)) << c.args;
    }
}

// What an output replaces keeps its attributes; two outputs go in place
// together; nothing is left beside them.
TEST_F(VelkpackExe, OutputsReplaceOnlyTheFileTheyName)
{
    WriteFile(dir + "\\a.txt", "a text to compress, a text to compress, a text to compress\r\n");
    WriteFile(dir + "\\hidden.lzh", "an old hidden stream");
    ASSERT_TRUE(SetFileAttributesA((dir + "\\hidden.lzh").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ExeRun run = RunVelkpack("encode a.txt hidden.lzh", dir);
    ASSERT_EQ(0u, run.status) << run.output;
    DWORD attributes = GetFileAttributesA((dir + "\\hidden.lzh").c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << std::hex << attributes;
    run = RunVelkpack("decode hidden.lzh back.txt", dir);
    ASSERT_EQ(0u, run.status) << run.output;
    EXPECT_EQ(ReadFileBytes(dir + "\\a.txt"), ReadFileBytes(dir + "\\back.txt"));
    attributes = GetFileAttributesA((dir + "\\back.txt").c_str());
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_HIDDEN) << "a new output is not hidden";

    WriteFile(dir + "\\crc.h", "an old header");
    WriteFile(dir + "\\payload.bin", "an old payload");
    run = RunVelkpack("pack inputs -o payload.bin --crc-header crc.h", dir);
    ASSERT_EQ(0u, run.status) << run.output;
    EXPECT_EQ(0u, ReadFileBytes(dir + "\\payload.bin").find("KWAZ"));
    EXPECT_NE(std::string::npos, ReadFileBytes(dir + "\\crc.h").find("VELK_EXPECTED_PAYLOAD_CRC"));
    EXPECT_TRUE(Temporaries(dir).empty());
}

// The input folder as a whole, where names are case-insensitive: a name
// in other letter case is named with the one expected, as on Linux (the
// same folder is refused on both systems), every missing name in the same
// line; once the folder is right, a file that is not installed is named on
// one warning line.
TEST_F(VelkpackExe, TheInputFolderIsCheckedAsAWhole)
{
    const std::string inputs = dir + "\\inputs";
    // Made anew under the other name: a rename that changes only the letter
    // case may keep the old name (Wine does).
    ASSERT_TRUE(DeleteFileA((inputs + "\\velk32.exe").c_str()));
    ASSERT_TRUE(CopyFileA(Velkpack().c_str(), (inputs + "\\Velk32.EXE").c_str(), TRUE));
    ASSERT_TRUE(DeleteFileA((inputs + "\\urls.ini").c_str()));
    WriteFile(inputs + "\\notes.txt", "not for the users\r\n");
    ExeRun run = RunVelkpack("pack inputs -o payload.bin", dir);
    EXPECT_EQ(2u, run.status) << run.output;
    EXPECT_EQ("velkpack: inputs: not found: urls.ini; Velk32.EXE must be named velk32.exe\n", run.output);
    ASSERT_TRUE(DeleteFileA((inputs + "\\Velk32.EXE").c_str()));
    ASSERT_TRUE(CopyFileA(Velkpack().c_str(), (inputs + "\\velk32.exe").c_str(), TRUE));
    WriteFile(inputs + "\\urls.ini", "[urls]\r\n");
    run = RunVelkpack("pack inputs -o payload.bin", dir);
    EXPECT_EQ(0u, run.status) << run.output;
    EXPECT_EQ(0u, run.output.find("velkpack: warning: not installed: notes.txt\n")) << run.output;
}

// Ctrl+C, Ctrl+Break and the console window closed while its temporary
// exists: the temporary goes with it, and it ends as Windows ends a
// program for these events. Each event is delivered as the console host
// delivers it: a thread started in the program at kernelbase's
// CtrlRoutine.
TEST_F(VelkpackExe, ConsoleControlEventsTakeTheTemporaryWithThem)
{
    WriteFile(dir + "\\big.bin", NoisyBytes(24 << 20));
    FARPROC routine = GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine");
    ASSERT_TRUE(routine != NULL);
    const DWORD events[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT};
    for (DWORD event : events) {
        std::string before = Snapshot(dir);
        const std::string log = root + "\\control.log";
        HANDLE process = Start("encode big.bin out.lzh", dir, log, 0);
        ASSERT_TRUE(process != NULL);
        bool seen = false;
        for (int waited = 0; waited < 60000 && !seen; waited += 5) {
            seen = !Temporaries(dir).empty();
            if (!seen)
                Sleep(5);
        }
        EXPECT_TRUE(seen) << "no temporary appeared";
        HANDLE thread = CreateRemoteThread(process, NULL, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                           reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, NULL);
        EXPECT_TRUE(thread != NULL) << GetLastError();
        if (thread)
            CloseHandle(thread);
        DWORD status = 0;
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 60000));
        GetExitCodeProcess(process, &status);
        CloseHandle(process);
        EXPECT_EQ(static_cast<DWORD>(STATUS_CONTROL_C_EXIT), status) << "event " << event << "\n" << ReadLog(log);
        EXPECT_EQ(before, Snapshot(dir)) << "event " << event;
        DeleteFileA(log.c_str());
    }
}

} // namespace
