// Libraries planted where a browser leaves its downloads: beside the
// installer and in the folder it is started from, under the names of
// libraries that programs load by their bare names, and searched native
// first, as Windows searches a library it does not know. Each planted copy
// records its loading and the process it was loaded into (planted_probe.c).
//
// The load order is set in Wine's registry for the program under test
// (AppDefaults\PROGRAM\DllOverrides): WINEDLLOVERRIDES reaches a program
// only from the environment Wine itself was started with, not from one that
// a Windows program passes on to its child.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/finish_checks.h"
#include "tests/e2e/scenario.h"

using namespace e2e;

namespace {

const char* const kPlantedNames[] = {"Ctl3d32.dll", "version.dll",  "uxtheme.dll", "comctl32.dll", "dwmapi.dll",
                                     "winmm.dll",   "userenv.dll",  "propsys.dll", "cryptbase.dll", "msimg32.dll",
                                     "riched20.dll", "shfolder.dll", "winspool.drv"};

// The planted names searched native first by one program (Wine names a
// library by its file name without ".dll"), for as long as this lives.
class NativeFirst {
public:
    explicit NativeFirst(const std::string& program)
    {
        const std::string key = "Software\\Wine\\AppDefaults\\" + program + "\\DllOverrides";
        for (const char* name : kPlantedNames) {
            std::string library = Lower(name);
            if (library.compare(library.size() - 4, 4, ".dll") == 0)
                library.resize(library.size() - 4);
            orders_.push_back(std::make_unique<RegistrySetting>(key.c_str(), library.c_str(), "native,builtin"));
        }
    }

private:
    std::vector<std::unique_ptr<RegistrySetting>> orders_;
};

struct Loading {
    std::string library, program;
    DWORD pid;
};

// A scenario with the planted copies beside the installer and in the
// folder "current", which the programs are started in.
struct PlantedScenario : Scenario {
    std::string current;

    explicit PlantedScenario(const std::string& name) : Scenario(name), current(JoinPath(dir, "current"))
    {
        CreateDirectoryA(current.c_str(), NULL);
    }
    bool Plant() const
    {
        for (const std::string& folder : {dir, current})
            for (const char* name : kPlantedNames)
                if (!CopyFileA(UnixToWindowsPath(PLANTED_PROBE_DLL).c_str(), JoinPath(folder, name).c_str(), FALSE))
                    return false;
        return true;
    }
    // Every loading of a planted copy so far, in both folders.
    std::vector<Loading> Loadings() const
    {
        std::vector<Loading> all;
        for (const std::string& folder : {dir, current}) {
            std::string log;
            ReadFileBytes(JoinPath(folder, "planted.log"), &log);
            size_t at = 0;
            while (at < log.size()) {
                size_t end = log.find("\r\n", at);
                std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
                at = end == std::string::npos ? log.size() : end + 2;
                size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
                if (tab2 != std::string::npos)
                    all.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                                   static_cast<DWORD>(strtoul(line.c_str() + tab2 + 1, NULL, 10))});
            }
        }
        return all;
    }
    void ForgetLoadings() const
    {
        for (const std::string& folder : {dir, current})
            DeleteFileA(JoinPath(folder, "planted.log").c_str());
    }
};

std::string Describe(const std::vector<Loading>& loadings)
{
    std::string text;
    for (const Loading& l : loadings)
        text += l.library + " into " + l.program + " (process " + std::to_string(l.pid) + ")\n";
    return text.empty() ? "(none)" : text;
}

// Runs a program in `current` and waits for it: its exit status, or -1
// when it did not start or end.
int RunIn(const std::string& current, const std::string& exe, const std::string& arguments)
{
    std::string commandLine = "\"" + exe + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(exe.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL, current.c_str(), &startup,
                        &process))
        return -1;
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, kStepTimeout) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status))
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(status);
}

// The planted copies are found: a program that loads the thirteen names
// bare gets every one from beside itself. The installer's way of
// restricting the search on the test machine, and its loading of the
// common dialogs, the shell and the 3-D controls from the system directory
// after it, get none of them. The ways of older systems (no
// SetDefaultDllDirectories, or neither call), taken here as they would be
// there, keep the libraries that those load, and the ones they import,
// from beside the program; what the system's own libraries load by name
// later on (uxtheme under Wine) is searched there as such systems search.
TEST_F(InstallerTest, PlantedLibrariesAreFoundByBareNamesButNotByTheInstallersWays)
{
    PlantedScenario s("planted-ways");
    ASSERT_TRUE(s.Plant());
    const std::string host = JoinPath(s.dir, "library_search_host.exe");
    ASSERT_TRUE(CopyFileA(UnixToWindowsPath(LIBRARY_SEARCH_HOST).c_str(), host.c_str(), FALSE));
    NativeFirst order("library_search_host.exe");

    std::string bare = "bare";
    for (const char* name : kPlantedNames)
        bare += std::string(" ") + name;
    EXPECT_EQ(0, RunIn(s.current, host, bare));
    std::vector<Loading> loadings = s.Loadings();
    EXPECT_EQ(sizeof kPlantedNames / sizeof kPlantedNames[0], loadings.size()) << Describe(loadings);
    for (const char* name : kPlantedNames) {
        SCOPED_TRACE(name);
        auto found = std::find_if(loadings.begin(), loadings.end(), [&](const Loading& l) {
            return Lower(l.library) == Lower(JoinPath(s.dir, name));
        });
        ASSERT_TRUE(found != loadings.end()) << "not loaded from beside the program: " << Describe(loadings);
        EXPECT_EQ(Lower(host), Lower(found->program));
    }

    s.ForgetLoadings();
    EXPECT_EQ(0, RunIn(s.current, host, "system")) << "the search was not restricted to the system directory";
    EXPECT_EQ("(none)", Describe(s.Loadings()));

    // The 3-D controls, and what the common dialogs, the shell and USER
    // import.
    const char* const kLoadedOrImported[] = {"ctl3d32.dll", "comctl32.dll", "version.dll", "winspool.drv"};
    for (const char* way : {"nocwd", "none"}) {
        SCOPED_TRACE(way);
        s.ForgetLoadings();
        EXPECT_EQ(0, RunIn(s.current, host, way)) << "the search was not restricted that way";
        std::vector<Loading> wrong;
        for (const Loading& l : s.Loadings())
            for (const char* name : kLoadedOrImported)
                if (Lower(l.library) == Lower(JoinPath(s.dir, name)) || Lower(l.library) == Lower(JoinPath(s.current, name)))
                    wrong.push_back(l);
        EXPECT_EQ("(none)", Describe(wrong));
    }
}

struct PlantedCase {
    const char* version; // "": Wine's default, an old shell
    bool newShell;
};

class PlantedLibraryTest : public UninstallEntryScenario, public ::testing::WithParamInterface<PlantedCase> {};

// The installer walked through everything that loads a library: the folder
// chooser (the common dialogs), the installation with shortcuts (DDE), and
// the finish with the client and its help (the shell, the help viewer).
// None of the planted copies is loaded into it, while the 3-D controls of
// the system directory still are on an old shell.
TEST_P(PlantedLibraryTest, NoneIsLoadedIntoTheInstaller)
{
    const PlantedCase& c = GetParam();
    WineVersion version(c.version);
    SystemCtl3d ctl3d(CTL3D_COMPLETE_DLL);
    ASSERT_TRUE(ctl3d.Installed()) << "cannot put the stand-in at " << ctl3d.Library();
    RemoveGroups();
    const std::string name = std::string("planted-") + (*c.version ? c.version : "default");
    PlantedScenario s(name);
    ASSERT_TRUE(s.Plant());
    ASSERT_TRUE(s.CopyInstaller());
    NativeFirst order("velk-setup.exe");

    Installer installer;
    EndChildrenAtExit endChildren{installer};
    ASSERT_TRUE(installer.Start(s.exe, s.current));
    ASSERT_TRUE(installer.WaitForWizard(kStartTimeout));
    for (int page = Welcome; page < Options; page++) {
        ASSERT_TRUE(installer.WaitForPage(page, kStepTimeout));
        ASSERT_TRUE(installer.Click(IDC_FORWARD));
    }
    ASSERT_TRUE(installer.WaitForPage(Options, kStepTimeout));

    // The chooser, from the drive root down to a folder of drive C; its
    // proposal there is the folder's "velk". (The scenario's own folder
    // lies in the checkout, whose path may hold "\velk": the chooser would
    // propose that folder itself, the planted copies' folder.)
    const std::string target = "C:\\" + name;
    RemoveTree(target);
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), NULL));
    ASSERT_TRUE(installer.SetFolder(target));
    ASSERT_TRUE(installer.Click(IDC_BROWSE));
    ASSERT_TRUE(installer.WaitForChooser(kStepTimeout)) << "no folder chooser";
    for (const std::string& folder : FoldersBelowRoot(target))
        ASSERT_TRUE(installer.OpenListFolder(folder)) << folder;
    ASSERT_TRUE(installer.ClickChooser(IDOK));
    ASSERT_TRUE(installer.WaitForChooserGone(kStepTimeout));
    const std::string installDir = Lower(JoinPath(target, "velk"));
    ASSERT_EQ(installDir, installer.Text(IDC_FOLDER));

    ASSERT_TRUE(installer.Checked(IDC_SHORTCUTS));
    ASSERT_TRUE(installer.Click(IDC_FORWARD));
    ASSERT_TRUE(installer.WaitForPage(Finish, 60000)) << Describe(installer.Answered());
    ExpectInstalledFiles(installDir);
    ExpectShortcuts(installDir, c.newShell);
    ASSERT_TRUE(installer.SetChecked(IDC_LAUNCH, true));
    ASSERT_TRUE(installer.SetChecked(IDC_READ_HELP, true));
    ASSERT_TRUE(installer.Click(IDC_CANCEL)); // "&Finish"
    ProcessSeen viewer;
    unsigned long long viewerCreated = 0;
    ASSERT_NO_FATAL_FAILURE(CloseHelpViewersBox(installer, JoinPath(installDir, "velk.hlp"), &viewer, &viewerCreated));
    ExpectExitZero(installer);
    std::vector<ProcessSeen> clients = ChildrenNamed(installer.ProcessId(), "velk32.exe");
    ASSERT_EQ(1u, clients.size());
    ExpectClientStartedInAndClose(clients[0], installDir);

    std::vector<Loading> intoInstaller;
    for (const Loading& l : s.Loadings())
        if (l.pid == installer.ProcessId() || Lower(l.program) == Lower(s.exe))
            intoInstaller.push_back(l);
    EXPECT_EQ("(none)", Describe(intoInstaller));
    EXPECT_EQ(c.newShell ? "" : kCtl3dCalls, ctl3d.Calls());
    EXPECT_EQ(c.newShell ? "" : kCtl3dLoads, ctl3d.Loads());
    ExpectTempFolderAsBefore();
    RemoveGroups();
    RemoveTree(target);
}

INSTANTIATE_TEST_SUITE_P(Shells, PlantedLibraryTest,
                         ::testing::Values(PlantedCase{"", false}, PlantedCase{"win98", true}),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) {
                             return std::string(*info.param.version ? info.param.version : "default");
                         });

} // namespace
