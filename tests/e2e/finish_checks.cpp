/*
 * Helpers the end-to-end tests call once a run is over: reading the start-menu group's shortcuts
 * through the shell's link object, reading and deleting the uninstall entry in both registry
 * views, and finding, watching and ending the installer's child processes. ExpectShortcuts looks
 * for the group first in the per-user and then in the all-users programs folder, and checks every
 * expected link against the install folder. CloseHelpViewersBox and ExpectClientStartedInAndClose
 * poll the top windows of the installer's children, then close them by posting messages.
 * EndChildrenAtExit ends whatever children remain when it goes out of scope.
 */
#include "tests/e2e/finish_checks.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/scenario.h"

namespace e2e {

namespace {

std::string SpecialFolder(int csidl)
{
    char path[MAX_PATH] = "";
    // On failure the empty string is returned instead of whatever the buffer holds, so callers get
    // a plain relative name from JoinPath rather than a partial path.
    if (FAILED(SHGetFolderPathA(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, path)))
        return std::string();
    return path;
}

struct Link {
    // Stays false unless Load succeeded, so a missing or unreadable file shows as read == false,
    // not as an empty target.
    bool read = false;
    std::string target, workDir, iconFile;
    int iconIndex = -1;
};

Link ReadLink(const std::string& path)
{
    Link link;
    IShellLinkA* shellLink = NULL;
    // COM must already be initialised on this thread; otherwise CoCreateInstance fails and the
    // empty Link comes back.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&shellLink))))
        return link;
    IPersistFile* file = NULL;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t wide[MAX_PATH];
        // IPersistFile::Load takes a wide path, so the ANSI name is converted with the system code
        // page.
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
        if (SUCCEEDED(file->Load(wide, STGM_READ))) {
            char text[MAX_PATH] = "";
            WIN32_FIND_DATAA data;
            // SLGP_RAWPATH gives the target as stored, without expanding environment strings.
            shellLink->GetPath(text, MAX_PATH, &data, SLGP_RAWPATH);
            link.target = text;
            // Reset between getters so one that writes nothing leaves an empty field instead of
            // the previous value.
            text[0] = '\0';
            shellLink->GetWorkingDirectory(text, MAX_PATH);
            link.workDir = text;
            text[0] = '\0';
            shellLink->GetIconLocation(text, MAX_PATH, &link.iconIndex);
            link.iconFile = text;
            link.read = true;
        }
        file->Release();
    }
    shellLink->Release();
    return link;
}

struct ExpectedItem {
    const char* name;
    const char* file;
    bool textItem; // readme and version history: "write.exe" on old shells
};
// Five entries, matching the count checked in ExpectShortcuts; the name plus ".lnk" is the
// shortcut file.
const ExpectedItem kItems[] = {{"Velk32", "Velk32.exe", false},
                               {"Velk Help", "Velk.hlp", false},
                               {"IRC Intro", "IRCintro.hlp", false},
                               {"Readme.txt", "readme.txt", true},
                               {"Versions.txt", "versions.txt", true}};

} // namespace

std::vector<std::string> GroupFolders()
{
    // Order matters: FoundGroup returns the first that exists, so a per-user group wins over an
    // all-users one.
    return {JoinPath(SpecialFolder(CSIDL_PROGRAMS), "Velk"), JoinPath(SpecialFolder(CSIDL_COMMON_PROGRAMS), "Velk")};
}

void RemoveGroups()
{
    // The shell's windows on the group hold its folder.
    ASSERT_TRUE(CloseShellFolderWindows()) << "a window of the shell on the group stays open";
    // An ASSERT here only returns from this function; callers need ASSERT_NO_FATAL_FAILURE to stop
    // the test.
    for (const std::string& g : GroupFolders())
        ASSERT_TRUE(RemoveTree(g)) << g;
}

std::string FoundGroup()
{
    for (const std::string& g : GroupFolders())
        if (IsDirectory(g))
            return g;
    return std::string();
}

void ExpectShortcuts(const std::string& installDir, bool newShell)
{
    std::string group = FoundGroup();
    ASSERT_FALSE(group.empty()) << "no group folder Velk in " << GroupFolders()[0] << " or " << GroupFolders()[1];
    std::vector<std::string> names = ListDir(group);
    std::string listing;
    for (const std::string& n : names)
        listing += n + "; ";
    // Exactly five, so a stray extra item in the group also fails.
    EXPECT_EQ(5u, names.size()) << listing;
    for (const ExpectedItem& item : kItems) {
        SCOPED_TRACE(item.name);
        Link link = ReadLink(JoinPath(group, std::string(item.name) + ".lnk"));
        ASSERT_TRUE(link.read) << "cannot read " << item.name << ".lnk; group holds " << listing;
        EXPECT_EQ(Lower(JoinPath(installDir, item.file)), Lower(link.target));
        EXPECT_EQ(Lower(installDir), Lower(link.workDir));
        if (item.textItem && !newShell) {
            // With no backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole
            // name is compared.
            EXPECT_EQ("write.exe", Lower(link.iconFile.substr(link.iconFile.find_last_of('\\') + 1)))
                << link.iconFile;
            EXPECT_EQ(0, link.iconIndex);
        } else {
            EXPECT_EQ("", link.iconFile);
        }
    }
}



const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velk";
// The installer's view follows its bitness; the other view is checked to stay empty.
const REGSAM kInstallerView = VELK_SETUP_IS_32BIT ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
const REGSAM kOtherView = VELK_SETUP_IS_32BIT ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;

RegValue ReadUninstallValue(const char* name, REGSAM view)
{
    RegValue v;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return v;
    char data[1024];
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, name, NULL, &v.type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS) {
        v.present = true;
        // The size reported for a REG_SZ includes the terminating null, so "Velk" reads back as
        // five bytes. A value over 1024 bytes fails the query and counts as absent.
        v.data.assign(data, size);
    }
    RegCloseKey(key);
    return v;
}

bool DeleteUninstallEntry()
{
    bool ok = true;
    for (REGSAM view : {kInstallerView, kOtherView}) {
        // Called for both views even after a failure; a key that is not there counts as success,
        // so this works before any run.
        LONG r = RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, view, 0);
        ok = ok && (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND);
    }
    return ok;
}

EndChildrenAtExit::~EndChildrenAtExit()
{
    // Runs also when an ASSERT ends the test early, ending children listed at that moment.
    for (const ProcessSeen& p : ChildrenOf(installer.ProcessId()))
        EndProcess(p.pid);
}

std::vector<ProcessSeen> ChildrenNamed(DWORD parent, const std::string& exe)
{
    std::vector<ProcessSeen> found;
    for (const ProcessSeen& p : ChildrenOf(parent))
        if (p.exe == exe)
            found.push_back(p);
    return found;
}

void CloseHelpViewersBox(const Installer& installer, const std::string& helpFile, ProcessSeen* viewer,
                         unsigned long long* created)
{
    // The viewer is watched while it is there: it ends by itself once its
    // box is closed.
    *viewer = ProcessSeen();
    *created = 0;
    HWND box = NULL;
    std::string text, seen;
    WaitUntil([&] {
        seen.clear();
        for (const ProcessSeen& p : ChildrenNamed(installer.ProcessId(), "winhlp32.exe")) {
            *viewer = p;
            *created = *created ? *created : CreationTime(p.pid);
            for (const auto& w : TopWindows(p.pid)) {
                seen += "[" + w.second + "] ";
                // 0xFFFF is the id of the static text in a message box, which holds its message.
                HWND label = GetDlgItem(w.first, 0xFFFF);
                char t[1024] = "";
                if (label && GetWindowTextA(label, t, sizeof t) && strstr(t, "help file")) {
                    box = w.first;
                    text = t;
                    return true;
                }
            }
        }
        // Stops waiting once the installer has ended; the asserts below then report it.
        return !installer.Running();
    }, kHelpViewerTimeout);
    ASSERT_NE(0u, viewer->pid) << "no help viewer started";
    if (!box) {
        // What the viewer has, shown or not, for the failure message.
        for (HWND w = GetTopWindow(NULL); w; w = GetWindow(w, GW_HWNDNEXT)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != viewer->pid)
                continue;
            char cls[64] = "", caption[256] = "";
            GetClassNameA(w, cls, sizeof cls);
            GetWindowTextA(w, caption, sizeof caption);
            seen += std::string(IsWindowVisible(w) ? "shown " : "hidden ") + cls + " [" + caption + "]; ";
        }
    }
    ASSERT_TRUE(box) << "the help viewer shows no word about the help file; its windows: " << seen
                     << (installer.Running() ? "; the installer still runs" : "; the installer has ended");
    EXPECT_EQ("Error while reading the help file `" + helpFile + "'", text);
    // The help call blocks until the viewer has taken the file, so the installer must still be
    // running here.
    EXPECT_TRUE(installer.Running()) << "the help call returned before the viewer took the file";
    // Posted, not sent, so the test does not block on the viewer; it acts as a press on OK.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

void ExpectClientStartedInAndClose(const ProcessSeen& client, const std::string& installDir)
{
    HWND window = NULL;
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& w : TopWindows(client.pid))
            if (w.second == "Velk")
                window = w.first;
        return window != NULL;
    }, kStepTimeout)) << "no client window \"Velk\"";
    std::string lines;
    ReadFileBytes(JoinPath(installDir, "velk32.log"), &lines);
    // Read after the window shows, so the start line is in place: exactly one start, in the
    // install folder, with no arguments.
    EXPECT_EQ("start\tcwd=" + installDir + "\targs=\r\n", lines) << "one start, in the install folder";
    if (!window)
        return;
    PostMessageA(window, WM_CLOSE, 0, 0);
    // SYNCHRONIZE is enough to wait for the process to end after WM_CLOSE.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, client.pid);
    EXPECT_TRUE(process && WaitForSingleObject(process, kStepTimeout) == WAIT_OBJECT_0)
        << "the client did not end on closing its window";
    if (process)
        CloseHandle(process);
}

} // namespace e2e
