// What the end-to-end scenarios share: the installer under test, a folder
// of its own for each scenario, the walk to the options page, the checks of
// installed files and exit status, and settings of the Wine session.
#ifndef VELK_TESTS_E2E_SCENARIO_H
#define VELK_TESTS_E2E_SCENARIO_H

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"

namespace e2e {

const DWORD kStartTimeout = 30000; // the first start in a fresh prefix is slow
const DWORD kStepTimeout = 30000;

const char* const kPayloadFiles[] = {"velk32.exe",  "velk.hlp",  "ircintro.hlp", "readme.txt",
                                     "versions.txt", "velk.ini", "aliases.ini",  "popups.ini",
                                     "servers.ini",  "urls.ini"};


inline std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string FromEnvOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return UnixToWindowsPath(value && *value ? value : fallback);
}

inline std::string SetupExe() { return FromEnvOr("VELK_SETUP_EXE", VELK_SETUP_EXE); }
inline std::string PayloadInputs() { return FromEnvOr("VELK_E2E_PAYLOAD_INPUTS", VELK_PAYLOAD_INPUTS); }

// A file holding the licence text the wizard must show (its bytes, up to
// the "***"), for an installer made with a licence of its own; "" when the
// installer carries the product's licence.
inline std::string ShownLicenceFile()
{
    const char* value = getenv("VELK_E2E_SHOWN_LICENCE");
    return value && *value ? UnixToWindowsPath(value) : "";
}

// The system's temporary folder, where each run makes a folder of its own.
inline std::string TempFolder()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return temp;
}

inline std::vector<std::string> SortedListing(const std::string& dir)
{
    std::vector<std::string> names = ListDir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of its own for each scenario, holding the installer copy that
// runs and the folder it installs into.
struct Scenario {
    std::string dir, exe, installDir;

    explicit Scenario(const std::string& name)
    {
        std::string root = JoinPath(ThisProgramDir(), "scenarios");
        CreateDirectoryA(root.c_str(), NULL);
        dir = JoinPath(root, name);
        RemoveTree(dir);
        CreateDirectoryA(dir.c_str(), NULL);
        exe = JoinPath(dir, "velk-setup.exe");
        installDir = JoinPath(dir, "Velk");
    }
    bool CopyInstaller() const { return CopyFileA(SetupExe().c_str(), exe.c_str(), FALSE) != 0; }
};

inline void ExpectInstalledFiles(const std::string& installDir)
{
    for (const char* name : kPayloadFiles) {
        std::string expected, installed;
        ASSERT_TRUE(ReadFileBytes(JoinPath(PayloadInputs(), name), &expected)) << name;
        ASSERT_TRUE(ReadFileBytes(JoinPath(installDir, name), &installed)) << name << " not installed";
        EXPECT_TRUE(expected == installed) << name << " differs from the payload input ("
                                           << installed.size() << " bytes, expected " << expected.size() << ")";
    }
}

inline void ExpectNoPayloadFiles(const std::string& installDir)
{
    for (const char* name : kPayloadFiles)
        EXPECT_FALSE(Exists(JoinPath(installDir, name))) << name;
}

// Starts the installer copy of a scenario and goes to the options page.
inline void StartToOptions(Installer& installer, const Scenario& s,
                    const std::vector<std::pair<std::string, std::string>>& env = {})
{
    ASSERT_TRUE(s.CopyInstaller());
    ASSERT_TRUE(installer.Start(s.exe, s.dir, env));
    ASSERT_TRUE(installer.WaitForWizard(kStartTimeout));
    ASSERT_TRUE(installer.WaitForPage(Welcome, kStepTimeout));
    ASSERT_TRUE(installer.Click(IDC_FORWARD));
    ASSERT_TRUE(installer.WaitForPage(Licence, kStepTimeout));
    ASSERT_TRUE(installer.Click(IDC_FORWARD));
    ASSERT_TRUE(installer.WaitForPage(Options, kStepTimeout));
    ASSERT_TRUE(installer.SetFolder(s.installDir));
}

inline void ExpectExitZero(Installer& installer)
{
    DWORD status = 12345;
    ASSERT_TRUE(installer.WaitForExit(kStepTimeout, &status)) << "the installer did not end";
    EXPECT_EQ(0u, status);
}

inline void FinishAndExit(Installer& installer)
{
    ASSERT_TRUE(installer.Click(IDC_CANCEL)); // "&Finish"
    ExpectExitZero(installer);
}

// ---- Settings of the Wine session --------------------------------------

// Sets a string value under HKEY_CURRENT_USER for programs started from
// now on (empty value with remove: the value is deleted) and puts the
// previous state back at the end.
class RegistrySetting {
public:
    RegistrySetting(const char* key, const char* name, const std::string& value, bool remove = false)
        : name_(name)
    {
        RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key_, NULL);
        char old[256];
        DWORD size = sizeof old, type = 0;
        had_ = RegQueryValueExA(key_, name, NULL, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
        if (had_)
            old_.assign(old, strnlen(old, size));
        Set(value, remove);
    }
    ~RegistrySetting()
    {
        Set(old_, !had_);
        RegCloseKey(key_);
    }

private:
    void Set(const std::string& v, bool remove)
    {
        if (remove)
            RegDeleteValueA(key_, name_.c_str());
        else
            RegSetValueExA(key_, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>(v.size() + 1));
    }
    HKEY key_ = NULL;
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The Windows version that Wine reports to programs started from now on
// (HKCU\Software\Wine "Version"; "" removes it: Wine's default).
struct WineVersion : RegistrySetting {
    explicit WineVersion(const std::string& version)
        : RegistrySetting("Software\\Wine", "Version", version, version.empty())
    {
    }
};

// The 3-D controls stand-in in the system directory of the installer under
// test, the only place the installer takes the library from (for the i686
// product under 64-bit Wine, the prefix's syswow64), loaded as the native
// library it stands for. It logs the calls of its entries to ctl3d.log and
// its loading and unloading to ctl3d-load.log beside itself. With no
// stand-in (null), the library is kept from loading at all. The system's
// own file and the load order are put back at the end.
class SystemCtl3d {
public:
    explicit SystemCtl3d(const char* standIn)
        : loadOrder_("Software\\Wine\\AppDefaults\\velk-setup.exe\\DllOverrides", "ctl3d32",
                     standIn ? "native" : "")
    {
        char dir[MAX_PATH] = "";
        BOOL wow64 = FALSE;
        if (!(IsWow64Process(GetCurrentProcess(), &wow64) && wow64 && GetSystemWow64DirectoryA(dir, MAX_PATH)))
            GetSystemDirectoryA(dir, MAX_PATH);
        dir_ = dir;
        library_ = JoinPath(dir_, "Ctl3d32.dll");
        saved_ = JoinPath(dir_, "Ctl3d32.dll.velk-saved");
        RemoveLogs();
        if (standIn) {
            hadOwn_ = Exists(library_) && MoveFileA(library_.c_str(), saved_.c_str());
            installed_ = CopyFileA(UnixToWindowsPath(standIn).c_str(), library_.c_str(), FALSE) != 0;
        }
    }
    ~SystemCtl3d()
    {
        if (installed_)
            DeleteFileA(library_.c_str());
        if (hadOwn_)
            MoveFileA(saved_.c_str(), library_.c_str());
        RemoveLogs();
    }
    bool Installed() const { return installed_; }
    const std::string& Library() const { return library_; }
    std::string Calls() const { return Log("ctl3d.log"); }
    std::string Loads() const { return Log("ctl3d-load.log"); }

private:
    std::string Log(const char* name) const
    {
        std::string text;
        ReadFileBytes(JoinPath(dir_, name), &text);
        return text;
    }
    void RemoveLogs() const
    {
        DeleteFileA(JoinPath(dir_, "ctl3d.log").c_str());
        DeleteFileA(JoinPath(dir_, "ctl3d-load.log").c_str());
    }
    RegistrySetting loadOrder_;
    std::string dir_, library_, saved_;
    bool hadOwn_ = false, installed_ = false;
};

// What the stand-in logs when it was loaded and complete, and the installer
// called its three entries and freed it.
const char kCtl3dCalls[] = "Ctl3dRegister\r\nCtl3dAutoSubclass\r\nCtl3dUnregister\r\n";
const char kCtl3dLoads[] = "loaded\r\nunloaded\r\n";

class InstallerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitialize(NULL); }
    void SetUp() override
    {
        ASSERT_TRUE(Exists(SetupExe())) << SetupExe();
        NoteTempFolder();
    }
    // What the temporary folder holds now; a run must leave it so.
    void NoteTempFolder() { tempBefore_ = SortedListing(TempFolder()); }
    // Entries of the temporary folder that were not there when noted.
    std::vector<std::string> NewInTempFolder() const
    {
        std::vector<std::string> added;
        for (const std::string& name : SortedListing(TempFolder()))
            if (!std::binary_search(tempBefore_.begin(), tempBefore_.end(), name))
                added.push_back(name);
        return added;
    }
    void ExpectTempFolderAsBefore() const
    {
        EXPECT_EQ(tempBefore_, SortedListing(TempFolder())) << "the run left something in " << TempFolder();
    }

private:
    std::vector<std::string> tempBefore_;
};

} // namespace e2e

#endif
