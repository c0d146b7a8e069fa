// File safety for the image builder: every file a velkpack command reads or
// writes goes through this layer, which keeps the same rules for all of them,
// on Linux and on Windows alike. velkpack runs with wide rights in release
// pipelines, so these rules are what stands between a mistyped path and a
// replaced /dev/null or NUL, or a destroyed input.
//
// The rules live once, in file_io.cpp (inputs), file_io_outputs.cpp
// (outputs) and file_io_pending.cpp (temporaries and the ways out); the
// system calls they stand on are in file_io_posix.cpp and
// file_io_windows.cpp, behind the primitives of per_system.h.
//
// On Windows paths are UTF-8 (see console.h) and go to the system through
// its wide calls, so that any path works; on Linux they are the bytes given.
//
// Inputs
//   - Only regular files (on Linux also symbolic links to them) are read. A
//     folder, device (on Windows also a reserved name such as NUL, CON or
//     COM1, with or without an extension), FIFO or socket is refused before
//     the first read, with one line naming it. Opening never blocks.
//   - A read never goes past the size the file had when it was opened (a
//     growing file is read as it was; one that shrinks is an error). On
//     Windows the file is opened so that no other program may write it
//     while it is open.
//   - Every input opened is remembered by its identity (device and inode on
//     Linux; volume serial number and file index on Windows) for the checks
//     of the outputs.
//
// Outputs
//   - Refused when the output is the same file as an input or as another
//     output of the call, however it is spelled: identities are compared,
//     so "a", "./a", ".\A", a short 8.3 name, a hard link and (on Linux) a
//     symbolic link to "a" are all "a". Refused too when an existing output
//     is not a regular file, when it is a device or a device name, and on
//     Linux when it is a symbolic link to nothing; on Windows when it is
//     read-only, in use by another program, or a link or junction.
//   - On Linux a symbolic link stays a link: the file it points to is
//     replaced. An existing file keeps its permissions (Linux: mode and,
//     where allowed, owner; Windows: its attributes).
//   - Each output is written to a hidden temporary beside the file it
//     replaces, ".NAME.velkpack-PID-XXXX", created when the output is added
//     (so an unwritable folder is reported before the work starts), written
//     in one piece or in several, flushed to the disk, and moved into place
//     (Linux: rename, exchanging with an existing file; Windows: MoveFileExW
//     with replace and write-through). The outputs of one call are put in
//     place together or not at all.
//
// Ways out
//   - Temporaries are removed on an error return and on exit; on Linux on
//     SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1 and SIGUSR2
//     (the signal is then raised again, so the caller sees the program end
//     by it); on Windows on Ctrl+C, Ctrl+Break, console close, log-off and
//     shut-down (the program then ends as Windows ends it for that event);
//     and when memory runs out (one line "TOOL: SUBJECT: out of memory",
//     exit 2). On Linux SIGXFSZ is ignored: a file size limit makes the write
//     fail, which ends with the write's one-line error.
//
// A command, in this order:
//   PrepareFileSafety("velkpack");                once, at the start of main
//   InputFile in;   OpenInputFile(path, &in, &error);     each input
//   ReadInputFile(&in, limit, &data, &error);  or ReadInputPiece (again
//                                              from the start after
//                                              RewindInputFile), or
//                                              OpenInputStream(&in)
//   OutputSet out = {};  AddOutput(&out, path, &error);  each output
//   ... the work ...
//   WriteOutput(&out, k, bytes, size, &error);   each output k, in any order
//     (or AppendOutput piece by piece, or through OpenOutputStream; then,
//     to prove what was written, ReadBackOutput; then CloseOutput)
//   CommitOutputs(&out, &error);    all in place; on failure none changed
//   DiscardOutputs(&out);           on every error path (exit also does it)
// Inputs may also be opened after outputs were added: an input that is one
// of the outputs is refused either way. Errors are "PATH: problem" and the
// result is ToolIoError unless said otherwise. System errors read the same
// on both systems ("No such file or directory", "Permission denied", ...).
#ifndef VELK_TOOLS_FILE_IO_H
#define VELK_TOOLS_FILE_IO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Status codes of the image builder; they are also velkpack's exit codes.
enum ToolStatus { ToolOk = 0, ToolMalformed = 1, ToolIoError = 2 };

// Largest input a stream can describe: its length header is 32 bits.
const uint64_t kMaxInputSize = 0xFFFFFFFFULL;

// What makes two paths the same file: device and inode on Linux, volume
// serial number and file index on Windows.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
};

// The system's handle of an open file: a descriptor on Linux, a HANDLE on
// Windows; kNoFile when closed.
typedef intptr_t FileHandle;
const FileHandle kNoFile = -1;

// An input opened for reading.
struct InputFile {
    std::string path;
    FileHandle handle = kNoFile;
    uint64_t size = 0;     // size when opened: reads stop there
    uint64_t position = 0; // bytes read so far
};

// Opens a regular file (or a link to one) for reading and remembers it as
// an input of the call. Anything else is refused before it is read.
int OpenInputFile(const std::string& path, InputFile* file, std::string* error);

// Reads the rest of the file as it was when opened. Refused when the whole
// file is more than `limit` bytes.
int ReadInputFile(InputFile* file, uint64_t limit, std::vector<uint8_t>* data,
                  std::string* error);

// Reads the next piece of at most `size` bytes into `buffer`; `*got` is 0
// at the size the file had when opened.
int ReadInputPiece(InputFile* file, uint8_t* buffer, size_t size, size_t* got,
                   std::string* error);

// The next read starts at the beginning of the file again.
int RewindInputFile(InputFile* file, std::string* error);

// ToolOk when the file, as it was when opened, is at most `limit` bytes;
// otherwise ToolIoError and the line.
int CheckInputSize(const InputFile& file, uint64_t limit, std::string* error);

void CloseInputFile(InputFile* file);

// Open, read, close.
int ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* data,
                  std::string* error);

// 1 when `path` names a folder; otherwise 0, and `error` says why.
int CheckFolder(const std::string& path, std::string* error);

// A read stream over an open input, from its position, that ends at the
// size it had when opened. Close it with fclose before CloseInputFile;
// null when out of resources.
FILE* OpenInputStream(InputFile* file);

// A scratch stream for the tool's own work ("w+b"), in the system's folder
// for temporary files (TemporaryFolder), gone when closed or when the
// program ends; null when it cannot be made, and then `error` (may be
// null) says why.
FILE* OpenScratchStream(std::string* error = nullptr);

// The system's folder for temporary files: $TMPDIR, else /tmp, on Linux;
// the folder GetTempPathW names on Windows (empty when it names none).
std::string TemporaryFolder();

// Outputs one call may write.
const int kMaxOutputs = 4;

struct OutputFile {
    std::string path;      // as given
    std::string target;    // the file replaced: on Linux the path with links resolved
    std::string temporary; // hidden, beside the target
    std::string backup;    // Windows: the replaced file kept until the group is placed
    FileHandle handle;     // the temporary, open while it is being written
    int slot;              // its entry in the list of pending temporaries
    int exists;            // the target existed when the output was added
    int written;           // written whole and closed
    uint32_t attributes;   // Windows: the replaced file's attributes, kept
};

// The outputs of one call: checked when added, put in place together.
struct OutputSet {
    int count;
    OutputFile files[kMaxOutputs];
};

// Checks `path` as an output (see the rules above) and creates its
// temporary. Its index in the set is the set's count before the call.
int AddOutput(OutputSet* set, const std::string& path, std::string* error);

// Appends a piece to output `index`'s temporary.
int AppendOutput(OutputSet* set, int index, const uint8_t* data, size_t size,
                 std::string* error);

// Puts output `index`'s temporary on the disk and closes it: the output is
// then written.
int CloseOutput(OutputSet* set, int index, std::string* error);

// The whole content of output `index` in one step: AppendOutput and
// CloseOutput.
int WriteOutput(OutputSet* set, int index, const uint8_t* data, size_t size,
                std::string* error);

// A write stream that appends to output `index`'s temporary, for code that
// writes through stdio; fclose it (and check that) before writing the
// output otherwise or closing it. Null when out of resources.
FILE* OpenOutputStream(OutputSet* set, int index);

// A read stream over what output `index`'s temporary holds, from its
// start, for proving what was written before it is put in place. Nothing
// is appended to the output afterwards; fclose the stream before
// CloseOutput. Null when out of resources or the output is closed.
FILE* ReadBackOutput(OutputSet* set, int index);

// Where a writer puts its bytes, piece by piece, wherever they go (an
// output, a checksum, memory): `write` returns ToolOk, or the failure
// with its line in `error`.
struct PieceSink {
    int (*write)(void* context, const uint8_t* data, size_t size, std::string* error);
    void* context;
};

// A PieceSink that appends to one output: AppendToOutput with an
// OutputTarget as its context.
struct OutputTarget {
    OutputSet* set;
    int index;
};
int AppendToOutput(void* target, const uint8_t* data, size_t size, std::string* error);

// Puts every output in place (closing those still open). When one cannot
// be, those already placed are put back as they were and every temporary
// is removed.
int CommitOutputs(OutputSet* set, std::string* error);

// Removes every temporary of the set that is still pending.
void DiscardOutputs(OutputSet* set);

// A call's only output in one step: AddOutput, WriteOutput and
// CommitOutputs, so it keeps every rule above (checked against the inputs
// opened so far).
int WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data,
                        std::string* error);

// A private work folder of the tool's own, made in the system's folder
// for temporary files and named after `stem`; removed on the ways out
// with the files registered in it. ToolOk, or ToolIoError.
int CreateWorkFolder(const char* stem, std::string* path, std::string* error);

// A temporary file or folder of the tool's own (a private work folder and
// the files in it), removed on the ways out like the outputs' temporaries.
// Returns its slot, or -1 when none is free (the path is then not
// covered); the caller removes the path itself and releases the slot.
int RegisterTemporaryPath(const std::string& path);
void ReleaseTemporaryPath(int slot);

// Removes a file or an empty folder of the tool's own; quietly.
void RemoveFile(const std::string& path);
void RemoveFolder(const std::string& path);

// Installs the handlers of the ways out. `tool` names the program in error
// lines and temporaries.
void PrepareFileSafety(const char* tool);

// What the out-of-memory line names: the command's main input.
void SetOutOfMemorySubject(const std::string& subject);

// The path of the running program itself; empty when the system cannot
// tell.
std::string OwnExecutablePath();

// The text of a system error: an errno value on Linux, a GetLastError()
// code on Windows, worded as Linux words it where both systems know the
// error ("No such file or directory", "Permission denied", ...).
std::string SystemErrorText(unsigned long code);

// The installer stub released with the tool, found relative to the
// program itself: ../share/velk-setup/velk-setup-stub.exe from its folder
// on Linux (so /usr/bin/velkpack takes
// /usr/share/velk-setup/velk-setup-stub.exe), velk-setup-stub.exe beside
// velkpack.exe on Windows.
std::string ReleasedStubPath();

// The folder part of a path ("." when it has none) and the separator it
// uses ('/' on Linux; '\\' or '/' on Windows, as the path does).
std::string FolderOf(const std::string& path);
char PathSeparatorOf(const std::string& path);

#endif
