// Checks of what an installation leaves, shared by the scenarios: the
// Program Manager group as the shell keeps it, the uninstall entry in the
// registry, the client and the help viewer started at the end, and the
// processes left behind.
#ifndef VELK_TESTS_E2E_FINISH_CHECKS_H
#define VELK_TESTS_E2E_FINISH_CHECKS_H

#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/e2e/scenario.h"

namespace e2e {

// The group "Velk" may be kept for the user or for all users: both places
// are looked at. RemoveGroups first closes the shell's windows on it
// (CloseShellFolderWindows).
std::vector<std::string> GroupFolders();
void RemoveGroups();
// The group's folder, or empty when there is none.
std::string FoundGroup();
// The group holds the five items, each pointing into the install folder;
// the readme and the version history show write.exe's icon on old shells.
void ExpectShortcuts(const std::string& installDir, bool newShell);

extern const char kUninstallKey[];

// A 32-bit installer on 64-bit Windows has its HKLM\Software keys redirected
// into the 32-bit registry view (Software\WOW6432Node), which is where
// Add/Remove Programs looks for the entries of 32-bit programs; the x86_64
// twin writes the 64-bit view. The entry is read, and deleted, in the view
// of the installer under test, whatever the width of this test program.
extern const REGSAM kInstallerView;
extern const REGSAM kOtherView;

struct RegValue {
    bool present = false;
    DWORD type = 0;
    std::string data; // with its terminating zero, as stored
};
RegValue ReadUninstallValue(const char* name, REGSAM view = kInstallerView);
// Deletes the uninstall entry in both views; false when one could not be.
bool DeleteUninstallEntry();

// Scenarios that may write the uninstall entry: there is none before, and
// none is left after.
class UninstallEntryScenario : public InstallerTest {
protected:
    void SetUp() override
    {
        InstallerTest::SetUp();
        ASSERT_TRUE(DeleteUninstallEntry());
    }
    void TearDown() override { EXPECT_TRUE(DeleteUninstallEntry()); }
};

// Ends whatever the installer started when the scenario is over, passed or
// not: the client and the help viewer stay open until they are closed.
struct EndChildrenAtExit {
    const Installer& installer;
    ~EndChildrenAtExit();
};

std::vector<ProcessSeen> ChildrenNamed(DWORD parent, const std::string& exe);

// Wine's help viewer takes its time over the file: up to half a minute and
// more was seen on a fresh session.
const DWORD kHelpViewerTimeout = 120000;

// Waits for the help viewer that the installer started on `helpFile` and
// for its word about the file: the sample help file is no real help file,
// and Wine's viewer says so in a box of its own, which is closed here as
// the user closes it. The viewer and its creation time go to *viewer and
// *created. The installer must still run while the viewer takes the file.
void CloseHelpViewersBox(const Installer& installer, const std::string& helpFile, ProcessSeen* viewer,
                         unsigned long long* created);

// The client that the installer started: it shows its window "Velk",
// logged one start in the install folder, and ends when that window is
// closed.
void ExpectClientStartedInAndClose(const ProcessSeen& client, const std::string& installDir);

} // namespace e2e

#endif
