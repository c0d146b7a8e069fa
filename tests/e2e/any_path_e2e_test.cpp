// Whatever characters the user's folders hold: the installer started from
// a folder, with a temporary folder, into an install folder, each named in
// characters of many scripts, under the ANSI code page of the session
// (Wine takes it from LANG; the ctest entries any_path.* give each code
// page a session of its own, so that the shell and this driver use it too).
// Every case is a whole installation with its post-install checks.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/finish_checks.h"
#include "tests/e2e/scenario.h"
#include "tests/win/wide_tree.h"

using namespace e2e;

namespace {

// Makes a folder and every folder above it.
bool MakeFolders(const std::wstring& path)
{
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), NULL);
    CreateDirectoryW(path.c_str(), NULL);
    return (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
           GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Utf8(const std::wstring& text)
{
    char buffer[2048] = "";
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof buffer, NULL, NULL);
    return buffer;
}

// The text in this session's code page; empty when it cannot spell it.
std::string Ansi(const std::wstring& text)
{
    char buffer[2048] = "";
    BOOL usedDefault = FALSE;
    if (!WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, buffer, sizeof buffer, NULL,
                             &usedDefault) ||
        usedDefault)
        return std::string();
    return buffer;
}

bool SpeltByCodePage(const std::wstring& text)
{
    return !Ansi(text).empty();
}

struct AnyPathCase {
    const char* name;     // the ctest entry any_path.<code page> runs the cases named <code page>_*
    UINT codePage;        // the session's ANSI code page
    const char* version;  // HKCU\Software\Wine "Version"; "" for Wine's default
    bool newShell;        // what that version means to the installer
    const wchar_t* start; // the folder the installer is started from
    const wchar_t* temp;  // the temporary folder (TEMP and TMP)
    const wchar_t* install;
};

class AnyPathTest : public UninstallEntryScenario, public ::testing::WithParamInterface<AnyPathCase> {};

TEST_P(AnyPathTest, InstallsWhateverTheFoldersAreNamed)
{
    const AnyPathCase& c = GetParam();
    ASSERT_EQ(c.codePage, GetACP()) << "this case runs in a session of its own code page (ctest -R any_path)";
    const std::wstring start = c.start, temp = c.temp, install = c.install;
    SCOPED_TRACE("started from " + Utf8(start) + ", temporary folder " + Utf8(temp) + ", installing into " +
                 Utf8(install));
    // The install folder is typed by the user: the code page spells it.
    const std::string installDir = Ansi(install);
    ASSERT_FALSE(installDir.empty());
    WineVersion version(c.version);
    RemoveGroups();
    RemoveWideTree(start);
    RemoveWideTree(temp);
    RemoveWideTree(install);
    ASSERT_TRUE(MakeFolders(start));
    ASSERT_TRUE(MakeFolders(temp));
    const std::wstring exe = start + L"\\velk-setup.exe";
    wchar_t setup[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, SetupExe().c_str(), -1, setup, MAX_PATH);
    ASSERT_TRUE(CopyFileW(setup, exe.c_str(), FALSE));

    // The user's environment (HKCU\Environment) gives every program the
    // temporary folder; here the installer is given it directly.
    Installer installer;
    ASSERT_TRUE(installer.Start(exe, start, {{L"TEMP", temp}, {L"TMP", temp}}));
    ASSERT_TRUE(installer.WaitForWizard(kStartTimeout));
    ASSERT_TRUE(installer.WaitForPage(Welcome, kStepTimeout));
    ASSERT_TRUE(installer.Click(IDC_FORWARD));
    ASSERT_TRUE(installer.WaitForPage(Licence, kStepTimeout));
    ASSERT_TRUE(installer.Click(IDC_FORWARD));
    ASSERT_TRUE(installer.WaitForPage(Options, kStepTimeout));
    ASSERT_TRUE(installer.SetFolder(install));
    ASSERT_TRUE(installer.Checked(IDC_SHORTCUTS));
    ASSERT_TRUE(installer.Click(IDC_FORWARD));
    MessageBoxSeen box;
    ASSERT_TRUE(installer.WaitForPage(Finish, 60000))
        << "on page " << PageName(installer.CurrentPage()) << "; "
        << (installer.FindMessageBox(&box) ? "[" + box.caption + "] " + box.text : std::string("no message box"));
    EXPECT_FALSE(installer.FindMessageBox(&box)) << box.caption << ": " << box.text;
    ExpectInstalledFiles(installDir);
    ExpectShortcuts(installDir, c.newShell);
    FinishAndExit(installer);

    char ignored[256] = "";
    GetPrivateProfileStringA("text", "ignore", "", ignored, sizeof ignored, JoinPath(installDir, "velk.ini").c_str());
    EXPECT_EQ("*.exe,*.com,*.bat,*.dll,*.ini,*.vlk,*.vbs,*.js,*.pif,*.scr,*.lnk,*.pl,*.shs", std::string(ignored));
    EXPECT_EQ(c.newShell, ReadUninstallValue("DisplayName").present);
    EXPECT_EQ(std::vector<std::wstring>(), WideListing(temp)) << "the run left something in its temporary folder";
    EXPECT_EQ(std::vector<std::wstring>{L"velk-setup.exe"}, WideListing(start));

    RemoveGroups();
    RemoveWideTree(start);
    RemoveWideTree(temp);
    RemoveWideTree(install);
}

// The folders of the cases. The code page of each spells its install
// folder (the user types it) and, but for the plain and the dame-moji
// cases, spells neither the start folder nor the temporary folder.
const wchar_t kPolishChineseStart[] = L"C:\\users\\Public\\Downloads\\\u0141\u00f3d\u017a \u65e5\u672c";
const wchar_t kPolishChineseTemp[] = L"C:\\users\\\u0141ukasz \u5f20\u4f1f\\AppData\\Local\\Temp";
// Started from a plain folder: the temporary folder alone is out of reach.
const wchar_t kEmojiStart[] = L"C:\\users\\Public\\Downloads\\velk setup";
const wchar_t kEmojiTemp[] = L"C:\\users\\Zo\u00eb \U0001F431\\Temp";
// The second byte of ソ and 表 in code page 932 is a backslash.
const wchar_t kDameMojiStart[] = L"C:\\\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\\\u30bd\u30d5\u30c8\u8868";
const wchar_t kDameMojiTemp[] = L"C:\\users\\\u8868\u8a08\u7b97\u30bd\u30d5\u30c8\\Temp";
const wchar_t kDameMojiInstall[] = L"c:\\\u30bd\u30d5\u30c8";
const wchar_t kGreekStart[] = L"C:\\users\\\u0393\u03b9\u03ce\u03c1\u03b3\u03bf\u03c2\\Downloads";
const wchar_t kGreekTemp[] = L"C:\\users\\\u0393\u03b9\u03ce\u03c1\u03b3\u03bf\u03c2\\AppData\\Local\\Temp";
const wchar_t kCyrillicInstall[] = L"c:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b Velk";

INSTANTIATE_TEST_SUITE_P(
    CodePages, AnyPathTest,
    ::testing::Values(
        AnyPathCase{"cp1252_polish_chinese", 1252, "", false, kPolishChineseStart, kPolishChineseTemp,
                    L"c:\\Velk Caf\u00e9"},
        AnyPathCase{"cp1252_emoji", 1252, "", false, kEmojiStart, kEmojiTemp, L"c:\\Velk"},
        // Windows 98 has no wide calls: its paths are what its code page spells.
        AnyPathCase{"cp1252_win98_plain", 1252, "win98", true, L"C:\\Downloads\\setup", L"C:\\windows\\temp98",
                    L"c:\\Velk98"},
        AnyPathCase{"cp932_dame_moji", 932, "", false, kDameMojiStart, kDameMojiTemp, kDameMojiInstall},
        AnyPathCase{"cp1251_greek_on_russian", 1251, "", false, kGreekStart, kGreekTemp, kCyrillicInstall}),
    [](const ::testing::TestParamInfo<AnyPathCase>& info) { return std::string(info.param.name); });

// The folder chooser in a folder whose name the code page cannot spell: it
// proposes the folder's short form, and the installation there succeeds.
TEST_F(InstallerTest, AnyPathChooserProposesTheShortFormOfAFolder_cp1252)
{
    ASSERT_EQ(1252u, GetACP()) << "this case runs in a session of its own code page (ctest -R any_path)";
    const std::wstring top = L"C:\\chooser-any";
    const std::wstring name = L"\u0141\u00f3d\u017a \u65e5\u672c \U0001F600";
    const std::wstring folder = top + L"\\" + name;
    RemoveWideTree(top);
    ASSERT_TRUE(MakeFolders(folder));
    ASSERT_FALSE(SpeltByCodePage(folder));
    wchar_t shortForm[MAX_PATH] = L"";
    ASSERT_NE(0u, GetShortPathNameW(folder.c_str(), shortForm, MAX_PATH));
    const std::string proposed = Lower(Ansi(shortForm)) + "\\velk";
    ASSERT_NE("\\velk", proposed);

    Scenario s("chooser-any");
    Installer installer;
    ASSERT_NO_FATAL_FAILURE(StartToOptions(installer, s));
    ASSERT_TRUE(installer.SetFolder(Ansi(top)));
    ASSERT_TRUE(installer.Click(IDC_BROWSE));
    ASSERT_TRUE(installer.WaitForChooser(kStepTimeout));
    ASSERT_TRUE(installer.OpenListFolder(std::string("chooser-any")));
    ASSERT_TRUE(installer.OpenListFolder(name));
    EXPECT_EQ(proposed, installer.ChooserText(102));
    ASSERT_TRUE(installer.ClickChooser(IDOK));
    ASSERT_TRUE(installer.WaitForChooserGone(kStepTimeout));
    EXPECT_EQ(proposed, installer.Text(IDC_FOLDER));

    ASSERT_TRUE(installer.SetChecked(IDC_SHORTCUTS, false));
    ASSERT_TRUE(installer.Click(IDC_FORWARD));
    ASSERT_TRUE(installer.WaitForPage(Finish, kStepTimeout)) << Describe(installer.Answered());
    ExpectInstalledFiles(proposed);
    EXPECT_EQ(std::vector<std::wstring>{L"velk"}, WideListing(folder)) << "installed in the folder chosen";
    FinishAndExit(installer);
    ExpectTempFolderAsBefore();
    RemoveWideTree(top);
}

} // namespace
