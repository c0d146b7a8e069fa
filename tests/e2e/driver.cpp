/*
 * Drives a running installer from another process for end-to-end tests. Installer starts the
 * program with a temporary environment and finds its wizard, its folder chooser and its message
 * boxes by listing the top-level dialogs of the child process. It reads and sets controls through
 * cross-process messages with a timeout, and it posts clicks. Pages are recognised from a visible
 * control together with the captions of the forward and cancel buttons. Waits poll through
 * WaitUntil, and most of them end early when the installer exits; free helpers cover paths, files,
 * window bitmaps and the process table.
 */
#include "tests/e2e/driver.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "resources/resource_ids.h"

namespace e2e {

// FindDialog tells the wizard, the chooser and message boxes apart by these captions alone, so
// they must match what the installer shows.
const char kWizardCaption[] = "Velk v5.81 32bit Installation";
const char kChooserCaption[] = "Velk Select Folder";

namespace {

// A cross-process message that gets no answer within this time counts as
// failed instead of hanging the test.
const UINT kSendTimeoutMs = 15000;

// Filled in by the caller and read by FindDialog. wantChooser takes precedence over wantWizard;
// with neither set, any other dialog of the process matches, which is how message boxes are found.
struct WindowSearch {
    DWORD pid;
    HWND wizard; // excluded when searching for message boxes
    bool wantWizard;
    HWND found;
    bool wantChooser;
};

// True for a visible window of the given process whose class is #32770, the standard class of
// dialogs and message boxes.
bool IsDialogOf(HWND window, DWORD pid)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != pid || !IsWindowVisible(window))
        return false;
    char cls[32];
    GetClassNameA(window, cls, sizeof cls);
    return lstrcmpA(cls, "#32770") == 0;
}

// Returning FALSE stops EnumWindows at the first match and leaves it in found. Only top-level
// windows are visited, so controls never match.
BOOL CALLBACK FindDialog(HWND window, LPARAM param)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(param);
    if (!IsDialogOf(window, search->pid))
        return TRUE;
    char caption[256] = "";
    // The caption of a top-level window is kept by the system: reading it
    // needs no answer from the installer's thread.
    GetWindowTextA(window, caption, sizeof caption);
    bool isWizard = lstrcmpA(caption, kWizardCaption) == 0;
    bool isChooser = lstrcmpA(caption, kChooserCaption) == 0;
    if (search->wantChooser ? isChooser
        : search->wantWizard ? isWizard
                             : (!isWizard && !isChooser && window != search->wizard)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Any value outside the five pages, Unknown included, reads as "unknown" in failure messages.
const char* PageName(int page)
{
    switch (page) {
    case Welcome: return "welcome";
    case Licence: return "licence";
    case Options: return "options";
    case Installing: return "installing";
    case Finish: return "finish";
    }
    return "unknown";
}

// One line per answered box, with the button id it got; the placeholder keeps an empty log visible
// in a failure message.
std::string Describe(const std::vector<AnsweredBox>& boxes)
{
    std::string out;
    for (const AnsweredBox& b : boxes)
        out += "[" + b.caption + "] " + b.text + " -> " + std::to_string(b.answer) + "\n";
    return out.empty() ? "(no message boxes)\n" : out;
}

// Polls every intervalMs until the condition holds or timeoutMs has passed, then checks once more
// so that a condition met during the last sleep still counts. The unsigned subtraction of tick
// counts stays right when GetTickCount wraps.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD intervalMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return condition();
        Sleep(intervalMs);
    }
}

// A Unix path is reached as drive Z:, so /src/velk becomes Z:\src\velk. A ':' as the second
// character marks a path that is already in Windows form.
std::string UnixToWindowsPath(const std::string& unixPath)
{
    if (unixPath.size() >= 2 && unixPath[1] == ':')
        return unixPath; // already a Windows path
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Empty when VELK_SOURCE_DIR is not set.
std::string SourceDir()
{
    const char* dir = getenv("VELK_SOURCE_DIR");
    return dir ? UnixToWindowsPath(dir) : std::string();
}

// The folder of the running test program, without a trailing separator; either kind of slash ends
// it.
std::string ThisProgramDir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/"));
}

// Adds a separator only when dir lacks one: "C:\" and "a" give "C:\a", "C:\x" and "a" give
// "C:\x\a". An empty dir gives the name alone.
std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '\\')
        return dir + name;
    return dir + "\\" + name;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Allows other writers so that a file the installer still holds open can be read. Reads 64 KiB at
// a time until ReadFile reports zero bytes; a failed read returns false, with bytes holding what
// came before it.
bool ReadFileBytes(const std::string& path, std::string* bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    bytes->clear();
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(f, buffer, sizeof buffer, &got, NULL) != 0) && got > 0)
        bytes->append(buffer, got);
    CloseHandle(f);
    return ok;
}

// Replaces any existing file; a short write counts as a failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) &&
              written == bytes.size();
    CloseHandle(f);
    return ok;
}

std::vector<std::string> FoldersBelowRoot(const std::string& path)
{
    std::vector<std::string> names;
    size_t at = 3;
    while (at < path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Names in dir other than . and ..; empty when dir cannot be listed.
std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(JoinPath(dir, "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0)
            names.push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
}

// Removes depth first, clearing the read-only attribute of each entry before deleting it. A
// missing path counts as removed, and the result is whether the path is gone, whatever the single
// steps returned.
bool RemoveTree(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return true;
    SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        for (const std::string& name : ListDir(path))
            RemoveTree(JoinPath(path, name));
        RemoveDirectoryA(path.c_str());
    } else {
        DeleteFileA(path.c_str());
    }
    return !Exists(path);
}

// A process still running at the end of a test is ended with exit code 99 and given five seconds,
// so that later tests do not meet its windows.
Installer::~Installer()
{
    if (!started_)
        return;
    if (Running()) {
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

// The child inherits the environment at creation, so each variable is set in this process, the
// child is started and the old values are put back. A variable that was unset is saved as the
// one-character marker \x01 and removed again afterwards.
bool Installer::Start(const std::string& exePath, const std::string& workDir,
                      const std::vector<std::pair<std::string, std::string>>& env)
{
    // The child inherits the environment as it is while it is created.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& v : env) {
        char old[4096];
        DWORD n = GetEnvironmentVariableA(v.first.c_str(), old, sizeof old);
        saved.push_back({v.first, n && n < sizeof old ? std::string(old, n) : std::string("\x01")});
        SetEnvironmentVariableA(v.first.c_str(), v.second.c_str());
    }
    // The quoted program path is the whole command line, so the child gets no arguments.
    std::string commandLine = "\"" + exePath + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    BOOL ok = CreateProcessA(exePath.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL,
                             workDir.empty() ? NULL : workDir.c_str(), &startup, &process_);
    for (const auto& v : saved)
        SetEnvironmentVariableA(v.first.c_str(), v.second == "\x01" ? NULL : v.second.c_str());
    started_ = ok != 0;
    return started_;
}

// Wide form, for paths and values the code page cannot spell; it saves, sets and restores the
// environment in the same way as the narrow form.
bool Installer::Start(const std::wstring& exePath, const std::wstring& workDir,
                      const std::vector<std::pair<std::wstring, std::wstring>>& env)
{
    std::vector<std::pair<std::wstring, std::wstring>> saved;
    const std::wstring unset(1, L'\x01');
    for (const auto& v : env) {
        wchar_t old[4096];
        DWORD n = GetEnvironmentVariableW(v.first.c_str(), old, 4096);
        saved.push_back({v.first, n && n < 4096 ? std::wstring(old, n) : unset});
        SetEnvironmentVariableW(v.first.c_str(), v.second.c_str());
    }
    std::wstring commandLine = L"\"" + exePath + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    BOOL ok = CreateProcessW(exePath.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL,
                             workDir.empty() ? NULL : workDir.c_str(), &startup, &process_);
    for (const auto& v : saved)
        SetEnvironmentVariableW(v.first.c_str(), v.second == unset ? NULL : v.second.c_str());
    started_ = ok != 0;
    return started_;
}

// A zero wait only tests the process handle, which stays unsignalled while the process runs.
bool Installer::Running() const
{
    return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

// False before Start or on timeout; status gets the exit code only once the process has ended.
bool Installer::WaitForExit(DWORD timeoutMs, DWORD* status)
{
    if (!started_ || WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(process_.hProcess, status) != 0;
}

// Looked up afresh on every call, so a wizard that has closed is noticed at once. NULL before
// Start or while no dialog has the wizard's caption.
HWND Installer::Wizard()
{
    if (!started_)
        return NULL;
    WindowSearch search = {process_.dwProcessId, NULL, true, NULL, false};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool Installer::WaitForWizard(DWORD timeoutMs)
{
    // Stops waiting when the process ends, then judges success by whether the wizard is there.
    return WaitUntil([this] { return Wizard() != NULL || !Running(); }, timeoutMs) && Wizard() != NULL;
}

HWND Installer::Control(int id)
{
    HWND wizard = Wizard();
    return wizard ? GetDlgItem(wizard, id) : NULL;
}

// Returns zero both when the window answers zero and when it gives no answer within
// kSendTimeoutMs.
LRESULT Installer::Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result))
        return 0;
    return static_cast<LRESULT>(result);
}

// One static buffer serves every call, and its content is copied into the returned string. The
// count returned by WM_GETTEXT sets the length, so a timed-out send gives an empty string.
std::string Installer::WindowText(HWND window)
{
    if (!window)
        return std::string();
    // WM_GETTEXT is marshalled across processes.
    static char text[8192];
    text[0] = '\0';
    LRESULT n = Send(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string Installer::Text(int id)
{
    return WindowText(Control(id));
}

bool Installer::Visible(int id)
{
    HWND c = Control(id);
    return c && IsWindowVisible(c);
}

bool Installer::Enabled(int id)
{
    HWND c = Control(id);
    return c && IsWindowEnabled(c);
}

bool Installer::Checked(int id)
{
    HWND c = Control(id);
    return c && Send(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The window with keyboard focus in the installer's main thread, read without sending that thread
// any message.
HWND Installer::FocusedWindow()
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!started_ || !GetGUIThreadInfo(process_.dwThreadId, &info))
        return NULL;
    return info.hwndFocus;
}

// Zero when the focus is not on a direct child of the wizard, for instance while a message box has
// it.
int Installer::FocusedId()
{
    HWND focus = FocusedWindow();
    if (!focus || GetParent(focus) != Wizard())
        return 0;
    return GetDlgCtrlID(focus);
}

// GetWindowText reads the text the system keeps for another process's window without asking that
// process's thread, so this works while the thread is held, unlike Text.
std::string Installer::Caption(int id)
{
    char text[256] = "";
    GetWindowTextA(Control(id), text, sizeof text);
    return text;
}

int Installer::CurrentPage()
{
    if (!Wizard())
        return Unknown;
    return PageFromCaptions(Text(IDC_FORWARD), Text(IDC_CANCEL));
}

// For use between Hold and Release: the captions are read without messages to the stopped thread.
int Installer::PageWhileHeld()
{
    if (!Wizard())
        return Unknown;
    return PageFromCaptions(Caption(IDC_FORWARD), Caption(IDC_CANCEL));
}

// Each page is told by one visible control checked for it, together with the button captions;
// Installing checks only the Abort caption. For example, IDC_BACKUP visible with "&Install" and
// "Cancel" gives Options.
int Installer::PageFromCaptions(const std::string& forward, const std::string& cancel)
{
    if (Visible(IDC_WELCOME_TEXT) && forward == "&Next >" && cancel == "Cancel")
        return Welcome;
    if (Visible(IDC_LICENCE_TEXT) && forward == "&Yes" && cancel == "&No")
        return Licence;
    if (Visible(IDC_BACKUP) && forward == "&Install" && cancel == "Cancel")
        return Options;
    if (Visible(IDC_STATUS) && cancel == "Abort")
        return Installing;
    if (Visible(IDC_FINISH_DONE) && cancel == "&Finish")
        return Finish;
    return Unknown;
}

bool Installer::WaitForPage(int page, DWORD timeoutMs)
{
    return WaitUntil([&] { return CurrentPage() == page || !Running(); }, timeoutMs) &&
           CurrentPage() == page;
}

// Posting rather than sending keeps a click that opens a modal dialog or a message box from
// blocking the test; hidden or disabled controls are refused.
bool Installer::Click(int id)
{
    HWND c = Control(id);
    if (!c || !IsWindowVisible(c) || !IsWindowEnabled(c))
        return false;
    return PostMessageA(c, BM_CLICK, 0, 0) != 0;
}

// Clicks only when the state differs, then waits up to five seconds for the posted click to take
// effect.
bool Installer::SetChecked(int id, bool checked)
{
    if (Checked(id) == checked)
        return true;
    if (!Click(id))
        return false;
    return WaitUntil([&] { return Checked(id) == checked; }, 5000);
}

// Suspends the installer's main thread. Suspensions nest, so every successful Hold needs one
// Release.
bool Installer::Hold()
{
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, process_.dwThreadId);
    if (!thread)
        return false;
    bool ok = SuspendThread(thread) != static_cast<DWORD>(-1);
    if (ok) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(thread, &context); // returns once the thread is really held
    }
    CloseHandle(thread);
    return ok;
}

// Resumes the thread once, undoing one Hold.
void Installer::Release()
{
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, process_.dwThreadId);
    if (!thread)
        return;
    ResumeThread(thread);
    CloseHandle(thread);
}

// Every control is checked before any click is posted, so either all clicks are queued or none is.
bool Installer::ClickInSequence(const std::vector<int>& ids)
{
    std::vector<HWND> controls;
    for (int id : ids) {
        HWND c = Control(id);
        if (!c || !IsWindowVisible(c) || !IsWindowEnabled(c))
            return false;
        controls.push_back(c);
    }
    // Held, the thread cannot take the first click before the others are
    // queued behind it; whatever the first click posts comes after them.
    if (!Hold())
        return false;
    bool ok = true;
    for (HWND c : controls)
        ok = PostMessageA(c, BM_CLICK, 0, 0) && ok;
    Release();
    return ok;
}

// Success means that the text read back equals the folder exactly.
bool Installer::SetFolder(const std::string& folder)
{
    HWND c = Control(IDC_FOLDER);
    if (!c)
        return false;
    Send(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    return Text(IDC_FOLDER) == folder;
}

// Wide counterpart of WindowText, with its own static buffer, for text the code page cannot spell.
std::wstring Installer::WideText(HWND window)
{
    if (!window)
        return std::wstring();
    static wchar_t text[8192];
    text[0] = L'\0';
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, kSendTimeoutMs,
                             &n))
        return std::wstring();
    return std::wstring(text, n);
}

bool Installer::SetFolder(const std::wstring& folder)
{
    HWND c = Control(IDC_FOLDER);
    if (!c)
        return false;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()), SMTO_NORMAL, kSendTimeoutMs,
                        &result);
    return WideText(c) == folder;
}

// Posts the close command of the window menu, which the title bar's close button also sends.
bool Installer::SystemClose()
{
    HWND wizard = Wizard();
    return wizard && PostMessageA(wizard, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Any visible dialog of the process that is not the current wizard, and is neither the wizard nor
// the chooser by its caption, counts as a message box. EnumWindows goes in z-order, so the topmost
// one is taken.
bool Installer::FindMessageBox(MessageBoxSeen* box)
{
    if (!started_)
        return false;
    WindowSearch search = {process_.dwProcessId, Wizard(), false, NULL, false};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return false;
    box->window = search.found;
    char caption[256] = "";
    GetWindowTextA(search.found, caption, sizeof caption);
    box->caption = caption;
    // The text of a message box is its static control 0xFFFF.
    box->text = WindowText(GetDlgItem(search.found, 0xFFFF));
    // These flags let a test see which buttons the box offers before answering it.
    box->hasOk = GetDlgItem(search.found, IDOK) != NULL;
    box->hasYes = GetDlgItem(search.found, IDYES) != NULL;
    box->hasNo = GetDlgItem(search.found, IDNO) != NULL;
    return true;
}

bool Installer::WaitForMessageBox(DWORD timeoutMs, MessageBoxSeen* box)
{
    return WaitUntil([&] { return FindMessageBox(box) || !Running(); }, timeoutMs) && FindMessageBox(box);
}

// Records the answer for Describe, posts the command the button would send and waits up to ten
// seconds for the box to close. When the box has no such button, the result is false and nothing
// is recorded.
bool Installer::Answer(const MessageBoxSeen& box, int button)
{
    HWND control = GetDlgItem(box.window, button);
    if (!control)
        return false;
    answered_.push_back(AnsweredBox{box.caption, box.text, button});
    PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return WaitUntil([&] { return !IsWindow(box.window) || !IsWindowVisible(box.window); }, 10000);
}

bool Installer::SaveWizardBitmap(const std::string& path)
{
    return SaveWindowBitmap(Wizard(), path);
}

// Copies the window's rectangle from the screen into a 24-bit bottom-up DIB section and writes it
// as a BMP file.
bool SaveWindowBitmap(HWND wizard, const std::string& path)
{
    if (!wizard)
        return false;
    RECT r;
    GetWindowRect(wizard, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height; // bottom-up, as BMP files store it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // What the screen shows of the window, as the user sees it (the icon
    // and the bars are painted by the wizard itself, which a WM_PRINT
    // rendering would miss); the window is brought to the top first.
    SetWindowPos(wizard, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // The DIB section's bits are read directly below, so pending GDI drawing is flushed first.
    GdiFlush();
    SelectObject(memory, old);
    // Rows are padded to a multiple of four bytes: a width of 101 gives 303 bytes, padded to 304.
    int stride = (width * 3 + 3) & ~3;
    DWORD imageSize = static_cast<DWORD>(stride) * height;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42; // "BM"
    // The pixels follow the two headers directly; a 24-bit bitmap has no colour table.
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageSize;
    info.bmiHeader.biSizeImage = imageSize;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    bytes.append(static_cast<const char*>(bits), imageSize);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return WriteFileBytes(path, bytes);
}

// Every process in one snapshot, with its exe name lower-cased for comparison.
std::vector<ProcessSeen> Processes()
{
    std::vector<ProcessSeen> list;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return list;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        ProcessSeen p;
        p.pid = entry.th32ProcessID;
        p.parent = entry.th32ParentProcessID;
        p.exe = entry.szExeFile;
        for (char& c : p.exe)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        list.push_back(p);
    }
    CloseHandle(snapshot);
    return list;
}

// The creation time as one 64-bit FILETIME value, or 0 when the process cannot be opened or
// queried.
unsigned long long CreationTime(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return 0;
    FILETIME created, exited, kernel, user;
    unsigned long long t = 0;
    if (GetProcessTimes(process, &created, &exited, &kernel, &user))
        t = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(process);
    return t;
}

// Children in order of creation. stable_sort keeps snapshot order for equal times, and children
// whose time reads as 0 come first.
std::vector<ProcessSeen> ChildrenOf(DWORD parent)
{
    std::vector<ProcessSeen> children;
    for (const ProcessSeen& p : Processes())
        if (p.parent == parent)
            children.push_back(p);
    std::stable_sort(children.begin(), children.end(), [](const ProcessSeen& a, const ProcessSeen& b) {
        return CreationTime(a.pid) < CreationTime(b.pid);
    });
    return children;
}

namespace {

struct TopWindowSearch {
    DWORD pid;
    std::vector<std::pair<HWND, std::string>> found;
};

// Collects every visible top-level window of the process with its caption; returning TRUE keeps
// the enumeration going.
BOOL CALLBACK CollectTopWindow(HWND window, LPARAM param)
{
    TopWindowSearch* search = reinterpret_cast<TopWindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->pid && IsWindowVisible(window)) {
        char caption[256] = "";
        GetWindowTextA(window, caption, sizeof caption);
        search->found.push_back({window, caption});
    }
    return TRUE;
}

} // namespace

std::vector<std::pair<HWND, std::string>> TopWindows(DWORD pid)
{
    TopWindowSearch search = {pid, {}};
    EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

// Windows of the shell's file browser may take their time on a busy machine:
// ten seconds and more were seen.
const DWORD kShellWindowTimeout = 120000;

// The first visible top-level window of the process whose class is ExplorerWClass.
HWND ShownFolderWindow(DWORD pid)
{
    for (const auto& w : TopWindows(pid)) {
        char cls[64] = "";
        GetClassNameA(w.first, cls, sizeof cls);
        if (lstrcmpA(cls, "ExplorerWClass") == 0)
            return w.first;
    }
    return NULL;
}

} // namespace

// Handles each explorer.exe process whose parent is also explorer.exe: it waits until a folder
// window shows or the process exits, then closes the window. The result is whether every such
// process ended within the timeout.
bool CloseShellFolderWindows()
{
    std::vector<ProcessSeen> all = Processes();
    bool closed = true;
    for (const ProcessSeen& p : all) {
        if (p.exe != "explorer.exe")
            continue;
        bool startedByShell = false;
        for (const ProcessSeen& parent : all)
            startedByShell = startedByShell || (parent.pid == p.parent && parent.exe == "explorer.exe");
        if (!startedByShell)
            continue;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, p.pid);
        if (!process)
            continue; // gone already
        // Closed before it shows, the window would come up afterwards.
        HWND window = NULL;
        WaitUntil([&] {
            window = ShownFolderWindow(p.pid);
            return window != NULL || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        }, kShellWindowTimeout);
        if (window)
            PostMessageA(window, WM_CLOSE, 0, 0);
        // closed comes second so that every process is still waited on after one has failed.
        closed = WaitForSingleObject(process, kShellWindowTimeout) == WAIT_OBJECT_0 && closed;
        CloseHandle(process);
    }
    return closed;
}

// A process that cannot be opened counts as ended; otherwise it is ended with code 1 and given
// five seconds.
bool EndProcess(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process)
        return true; // already gone
    TerminateProcess(process, 1);
    bool gone = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

// ---- The folder chooser -------------------------------------------------

namespace {

// Text in the session's code page; characters that the code page cannot spell become its default
// character.
std::string Narrow(const wchar_t* text)
{
    char buffer[1024] = "";
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    return buffer;
}

std::string LowerText(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// List entries are read as wide text: the common dialog's lists keep their
// entries as Unicode strings, and a narrow LB_GETTEXT across processes
// comes back as the wide bytes (so "[" and a zero byte).
std::vector<std::wstring> WideListEntries(HWND list, UINT countMessage, UINT lengthMessage, UINT textMessage)
{
    // A failed count message gives no entries. At most 4096 entries are read, and an entry of 1000
    // characters or more stays empty instead of being read into the 1024-character buffer.
    std::vector<std::wstring> entries;
    DWORD_PTR count = 0;
    if (!list || !SendMessageTimeoutW(list, countMessage, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count))
        return entries;
    for (DWORD_PTR i = 0; i < count && i < 4096; i++) {
        DWORD_PTR length = 0;
        SendMessageTimeoutW(list, lengthMessage, i, 0, SMTO_NORMAL, kSendTimeoutMs, &length);
        wchar_t text[1024] = L"";
        if (length < 1000)
            SendMessageTimeoutW(list, textMessage, i, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, kSendTimeoutMs,
                                &length);
        entries.push_back(text);
    }
    return entries;
}

// The same entries in the session's code page, for comparison with narrow names.
std::vector<std::string> ListEntries(HWND list, UINT countMessage, UINT lengthMessage, UINT textMessage)
{
    std::vector<std::string> entries;
    for (const std::wstring& entry : WideListEntries(list, countMessage, lengthMessage, textMessage))
        entries.push_back(Narrow(entry.c_str()));
    return entries;
}

} // namespace

// Found by its caption in the same way as the wizard.
HWND Installer::Chooser()
{
    if (!started_)
        return NULL;
    WindowSearch search = {process_.dwProcessId, NULL, false, NULL, true};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool Installer::WaitForChooser(DWORD timeoutMs)
{
    // Shown means refreshed: the proposed folder is filled in on showing.
    return WaitUntil([this] { return (Chooser() && !ChooserText(102).empty()) || !Running(); }, timeoutMs) &&
           Chooser() != NULL;
}

// True as soon as no chooser is found, which includes the case where the process has ended.
bool Installer::WaitForChooserGone(DWORD timeoutMs)
{
    return WaitUntil([this] { return Chooser() == NULL; }, timeoutMs);
}

HWND Installer::ChooserControl(int id)
{
    HWND chooser = Chooser();
    return chooser ? GetDlgItem(chooser, id) : NULL;
}

std::string Installer::ChooserText(int id)
{
    return WindowText(ChooserControl(id));
}

bool Installer::SetChooserText(int id, const std::string& text)
{
    HWND c = ChooserControl(id);
    if (!c)
        return false;
    Send(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return ChooserText(id) == text;
}

std::vector<std::string> Installer::FolderListEntries()
{
    return ListEntries(ChooserControl(1121), LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
}

std::vector<std::string> Installer::DriveListEntries()
{
    return ListEntries(ChooserControl(1137), CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
}

bool Installer::OpenListFolder(const std::string& name)
{
    wchar_t wide[1024] = L"";
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide, 1024);
    return OpenListFolder(std::wstring(wide));
}

// Looks for the entry "[name]" regardless of case, and the last match wins. Success means that the
// text of control 1088 changes within ten seconds after the double click.
bool Installer::OpenListFolder(const std::wstring& name)
{
    HWND list = ChooserControl(1121);
    if (!list || !IsWindowVisible(list))
        return false;
    std::vector<std::wstring> entries = WideListEntries(list, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
    std::wstring wanted = L"[" + name + L"]";
    CharLowerW(&wanted[0]);
    int index = -1;
    for (size_t i = 0; i < entries.size(); i++) {
        std::wstring entry = entries[i];
        CharLowerW(&entry[0]);
        if (entry == wanted)
            index = static_cast<int>(i);
    }
    if (index < 0)
        return false;
    std::wstring before = WideText(ChooserControl(1088));
    // Scrolled into view, then double-clicked in the middle of its line:
    // button down and up, then the second press that makes the double
    // click, as the system delivers them.
    Send(list, LB_SETTOPINDEX, index, 0);
    int top = static_cast<int>(Send(list, LB_GETTOPINDEX, 0, 0));
    int height = static_cast<int>(Send(list, LB_GETITEMHEIGHT, 0, 0));
    if (height <= 0)
        return false;
    // Eight pixels in from the left, in the middle of the entry's row counted from the top visible
    // entry: index 5 with top 3 and height 16 gives y = 2 * 16 + 8 = 40.
    LPARAM at = MAKELPARAM(8, (index - top) * height + height / 2);
    PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(list, WM_LBUTTONUP, 0, at);
    PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageA(list, WM_LBUTTONUP, 0, at);
    return WaitUntil([&] { return WideText(ChooserControl(1088)) != before; }, 10000);
}

// Looks for an entry that starts with "[-x-]" for the lower-cased letter, and the last match wins.
// Success means that the text of control 1088 starts with "x:" within ten seconds.
bool Installer::PickDrive(char letter)
{
    HWND combo = ChooserControl(1137);
    if (!combo || !IsWindowVisible(combo))
        return false;
    std::vector<std::string> entries = DriveListEntries();
    std::string wanted = std::string("[-") + static_cast<char>(tolower(letter)) + "-]";
    int index = -1;
    for (size_t i = 0; i < entries.size(); i++)
        if (LowerText(entries[i]).find(wanted) == 0)
            index = static_cast<int>(i);
    if (index < 0)
        return false;
    // The drive list picks the entry and tells the dialog, as it does when
    // the user chooses an entry of its drop-down list.
    Send(combo, CB_SETCURSEL, index, 0);
    PostMessageA(Chooser(), WM_COMMAND, MAKEWPARAM(1137, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    std::string prefix = std::string(1, static_cast<char>(tolower(letter))) + ":";
    return WaitUntil([&] { return LowerText(ChooserText(1088)).compare(0, 2, prefix) == 0; }, 10000);
}

// Posted like Click, but to a control of the chooser.
bool Installer::ClickChooser(int id)
{
    HWND c = ChooserControl(id);
    if (!c || !IsWindowVisible(c) || !IsWindowEnabled(c))
        return false;
    return PostMessageA(c, BM_CLICK, 0, 0) != 0;
}

} // namespace e2e
