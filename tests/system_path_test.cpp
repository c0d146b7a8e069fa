// The form by which the installer uses a path the system hands it: the
// ANSI form where it spells the path, else the short form, else the wide
// form alone; on a system with short names and on one without. Folders
// whose names no ANSI code page spells (Polish, Chinese, an emoji) are made
// here through the wide calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "install/install_state.h"
#include "install/payload_check.h"
#include "install/system_path.h"
#include "install/temp_folder.h"
#include "tests/win/wide_tree.h"

// This program's system: with short names, as Wine and most Windows file
// systems make them, or without (a volume where they are switched off).
namespace {
bool g_shortNames = true;
} // namespace

DWORD SystemShortPathName(const wchar_t* path, wchar_t* shortPath, DWORD size)
{
    return g_shortNames ? GetShortPathNameW(path, shortPath, size) : 0;
}

namespace {

std::wstring Cwd()
{
    wchar_t path[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, path);
    return path;
}

bool WriteWide(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    bool ok = f != INVALID_HANDLE_VALUE &&
              WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) &&
              written == bytes.size();
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    return ok;
}

std::string ReadStream(FILE* stream)
{
    std::string bytes;
    if (!stream)
        return "(cannot open)";
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, got);
    fclose(stream);
    return bytes;
}

// Names the code page of this test cannot spell (no ANSI code page spells
// all of them), and one whose look-alike ("Lukasz") lies beside it.
const wchar_t kUnspelt[] = L"\u0141\u00f3d\u017a \u65e5\u672c \U0001F600";
const wchar_t kLookAlike[] = L"\u0141ukasz";

class SystemPathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SystemHasWideCalls());
        g_shortNames = GetParam();
        root_ = Cwd() + L"\\system-path";
        RemoveWideTree(root_);
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), NULL));
    }
    void TearDown() override
    {
        g_shortNames = true;
        RemoveWideTree(root_);
    }
    // A folder under the test's own, holding a file "probe" that says which
    // folder it is.
    std::wstring MakeFolder(const std::wstring& name)
    {
        std::wstring folder = root_ + L"\\" + name;
        EXPECT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
        EXPECT_TRUE(WriteWide(folder + L"\\probe", std::string(name.begin(), name.end())));
        return folder;
    }
    std::wstring root_;
};

// Each folder is used by the form expected on this system, and that form
// names the folder itself: reading "probe" through it finds that folder's,
// never the look-alike's beside it.
TEST_P(SystemPathTest, EachPathIsUsedByAFormThatNamesIt)
{
    const bool shortNames = GetParam();
    MakeFolder(L"Lukasz");
    struct Case {
        std::wstring name;
        int form;
    } cases[] = {
        {L"plain", AnsiForm},
        {kUnspelt, shortNames ? ShortForm : WideForm},
        {kLookAlike, shortNames ? ShortForm : WideForm},
    };
    for (const Case& c : cases) {
        std::wstring folder = MakeFolder(c.name);
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        char narrow[kPathSize];
        ASSERT_EQ(c.form, ChooseNarrowForm(folder.c_str(), narrow, kPathSize)) << narrow;
        std::string probe = std::string(narrow) + "\\probe";
        std::wstring wideProbe = c.form == WideForm ? folder + L"\\probe" : std::wstring();
        EXPECT_EQ(std::string(c.name.begin(), c.name.end()),
                  ReadStream(OpenPathStream(probe.c_str(), wideProbe.c_str(), "rb")));
        if (c.form == WideForm) {
            EXPECT_NE(nullptr, strchr(narrow, '?')) << "the narrow text only shows the path: " << narrow;
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(probe.c_str())) << narrow;
        }
    }
}

// Too long for the buffer: no form is taken, whether the code page spells
// the path or not.
TEST_P(SystemPathTest, APathThatDoesNotFitIsTooLong)
{
    std::wstring spelt = root_ + L"\\" + std::wstring(280, L'a');
    std::wstring unspelt = root_ + L"\\" + kUnspelt + std::wstring(280, L'a');
    for (const std::wstring& path : {spelt, unspelt}) {
        char narrow[kPathSize] = "x";
        EXPECT_EQ(PathTooLong, ChooseNarrowForm(path.c_str(), narrow, kPathSize));
        EXPECT_STREQ("", narrow);
    }
    char narrow[kLongTextSize];
    EXPECT_EQ(AnsiForm, ChooseNarrowForm(spelt.c_str(), narrow, kLongTextSize));
}

// A run's temporary folder under a temporary folder that the code page
// cannot spell: made, written, read and removed through the form chosen,
// and nothing of the run is left.
TEST_P(SystemPathTest, TheRunsFolderLivesUnderAnyTemporaryFolder)
{
    const bool shortNames = GetParam();
    std::wstring temp = MakeFolder(kUnspelt);
    DeleteFileW((temp + L"\\probe").c_str());
    wchar_t saved[MAX_PATH] = L"";
    DWORD had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", temp.c_str()));

    ResetInstallState();
    char base[kPathSize];
    wchar_t wideBase[kPathSize];
    GetTempFolderBase(base, wideBase);
    if (shortNames) {
        EXPECT_STREQ(L"", wideBase);
        EXPECT_EQ(GetFileAttributesW(temp.c_str()), GetFileAttributesA(base)) << base;
    } else {
        EXPECT_EQ(temp + L"\\", std::wstring(wideBase));
    }

    ASSERT_EQ(1, CreateRunTempFolder());
    EXPECT_EQ(1u, WideListing(temp).size());
    FILE* out = OpenTempFile("wb");
    ASSERT_TRUE(out != NULL) << gInstall.tempPath;
    std::string bytes(70000, 'v');
    bytes[12345] = 'k';
    EXPECT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), out));
    EXPECT_EQ(0, fclose(out));
    EXPECT_TRUE(bytes == ReadStream(OpenTempFile("rb")));
    EXPECT_EQ(shortNames, gInstall.tempPathWide[0] == L'\0');
    DeleteTempFileTwice();
    RemoveRunTempFolder();
    EXPECT_STREQ("", gInstall.tempDir);
    EXPECT_STREQ(L"", gInstall.tempDirWide);
    EXPECT_EQ(std::vector<std::wstring>(), WideListing(temp)) << "the run left something behind";

    SetEnvironmentVariableW(L"TMP", had ? saved : NULL);
}

// The installer's image read through the form chosen: the scan finds the
// checksum it finds through a plain path.
TEST_P(SystemPathTest, TheImageIsScannedThroughTheFormChosen)
{
    ResetInstallState();
    std::string marker = gInstall.marker;
    std::string image = "MZ prefix" + marker + "first segment" + marker + "second" + marker + marker + "\r\n";
    std::wstring plain = MakeFolder(L"plain") + L"\\image.exe";
    std::wstring unspelt = MakeFolder(kUnspelt) + L"\\image.exe";
    ASSERT_TRUE(WriteWide(plain, image));
    ASSERT_TRUE(WriteWide(unspelt, image));
    char narrow[kLongTextSize];
    ASSERT_EQ(AnsiForm, ChooseNarrowForm(plain.c_str(), narrow, kLongTextSize));
    int segments = 0;
    uint32_t expected = ScanPayloadCrc(narrow, L"", gInstall.marker, &segments);
    ASSERT_NE(0u, expected);
    EXPECT_EQ(2, segments);

    int form = ChooseNarrowForm(unspelt.c_str(), narrow, kLongTextSize);
    EXPECT_EQ(GetParam() ? ShortForm : WideForm, form);
    EXPECT_EQ(expected, ScanPayloadCrc(narrow, form == WideForm ? unspelt.c_str() : L"", gInstall.marker, &segments));
    EXPECT_EQ(2, segments);
}

INSTANTIATE_TEST_SUITE_P(Systems, SystemPathTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithShortNames" : "WithoutShortNames";
                         });

} // namespace
