/*
 * Makes, uses and removes the run's own temporary folder, whose path pairs live in gInstall.
 * CreateRunTempFolder takes a base from GetTempFolderBase and tries random names under it until a
 * folder is newly created. When the process runs elevated, it locks that folder to the system and
 * administrators, then derives tempPath from tempDir with narrow and wide forms kept in step.
 * OpenTempFile and DeleteTempFileTwice need that tempPath, so CreateRunTempFolder comes first;
 * RemoveRunTempFolder clears everything afterwards.
 */
#include "install/temp_folder.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "install/install_state.h"
#include "install/system_path.h"
#include "shell/library_search.h"

const char kTempFileName[] = "velk.tmp";

namespace {

const char kFallbackTempBase[] = "c:\\";

// S-1-5-18, the system, and S-1-5-32-544, the administrators, as stored.
const BYTE kSystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
const BYTE kAdministratorsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};

typedef BOOL(WINAPI* OpenProcessTokenCall)(HANDLE, DWORD, PHANDLE);
typedef BOOL(WINAPI* GetTokenInformationCall)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

} // namespace

void GetTempFolderBase(char* buffer, wchar_t* wideBuffer)
{
    // The smaller size keeps kTempSuffixLength characters free, so base, folder name and file name
    // stay within kPathSize.
    if (GetTempFolderForm(buffer, wideBuffer, kPathSize - kTempSuffixLength) == PathTooLong) {
        strcpy(buffer, kFallbackTempBase);
        // An empty wide text makes the narrow fallback the form that names the base.
        wideBuffer[0] = '\0';
    }
}

FILE* OpenTempFile(const char* mode)
{
    return OpenPathStream(gInstall.tempPath, gInstall.tempPathWide, mode);
}

void DeleteTempFileTwice()
{
    if (!DeleteFileAt(gInstall.tempPath, gInstall.tempPathWide))
        DeleteFileAt(gInstall.tempPath, gInstall.tempPathWide);
}

int RunsElevated()
{
    // Looked up rather than imported: the oldest systems the installer
    // runs on have no such calls.
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    OpenProcessTokenCall openProcessToken = LibraryEntry<OpenProcessTokenCall>(advapi, "OpenProcessToken");
    GetTokenInformationCall getTokenInformation =
        LibraryEntry<GetTokenInformationCall>(advapi, "GetTokenInformation");
    HANDLE token;
    // A missing entry or a failed token open counts as not raised.
    if (!openProcessToken || !getTokenInformation || !openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    TOKEN_ELEVATION elevation;
    DWORD size = 0;
    // A failed query, as where this information class is unknown, leaves known false and counts as
    // not raised.
    BOOL known = getTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return known && elevation.TokenIsElevated;
}

void BuildRestrictedFolderAccess(RestrictedFolderAccess* access)
{
    // Written out rather than built with the security calls, which the
    // oldest systems lack; systems without security take no notice of it.
    memset(access, 0, sizeof *access);
    BYTE* acl = reinterpret_cast<BYTE*>(access->acl);
    const struct {
        const BYTE* sid;
        WORD length;
    } entries[] = {{kSystemSid, sizeof kSystemSid}, {kAdministratorsSid, sizeof kAdministratorsSid}};
    // Entries follow the 8-byte ACL header, and size tracks the next entry's offset. Two entries
    // of 8 + 12 and 8 + 16 bytes end it at 52, well inside acl.
    WORD size = sizeof(ACL);
    for (const auto& entry : entries) {
        ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(acl + size);
        ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
        ace->Header.AceFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        // The fixed part before SidStart is the 4-byte header plus the 4-byte mask, and the SID
        // bytes are copied over SidStart.
        ace->Header.AceSize = static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + entry.length);
        ace->Mask = FILE_ALL_ACCESS;
        memcpy(acl + size + offsetof(ACCESS_ALLOWED_ACE, SidStart), entry.sid, entry.length);
        size = static_cast<WORD>(size + ace->Header.AceSize);
    }
    ACL* header = reinterpret_cast<ACL*>(acl);
    header->AclRevision = ACL_REVISION;
    header->AclSize = size;
    header->AceCount = 2;
    access->descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
    access->descriptor.Control = SE_DACL_PRESENT | SE_DACL_PROTECTED;
    // The absolute descriptor points into access itself, so access must outlive every use of
    // attributes.
    access->descriptor.Dacl = header;
}

int CreateRunTempFolder()
{
    // A second call keeps the folder this run already made.
    if (gInstall.tempDir[0])
        return 1;
    char base[kPathSize];
    wchar_t wideBase[kPathSize];
    GetTempFolderBase(base, wideBase);
    RestrictedFolderAccess access;
    // Without elevation, lpSecurityDescriptor stays null and the folder gets the default access.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, FALSE};
    if (RunsElevated()) {
        BuildRestrictedFolderAccess(&access);
        attributes.lpSecurityDescriptor = &access.descriptor;
    }
    // Only a folder this call creates will do: a name that is taken, by a
    // folder, a file or anything else, is passed over for another.
    for (int i = 0; i < kTempFolderTries; i++) {
        char name[kTempFolderNameLength + 1];
        wsprintfA(name, "velk-%08lx", static_cast<unsigned long>(TempFolderRandom()));
        wsprintfA(gInstall.tempDir, "%s%s", base, name);
        // The base leaves room for the name and the file (GetTempFolderBase).
        wcscpy(gInstall.tempDirWide, wideBase);
        // With an empty wideBase, tempDirWide stays empty and the narrow path names the folder.
        if (wideBase[0])
            AppendAsciiToWide(gInstall.tempDirWide, name, kPathSize);
        if (CreateFolderAt(gInstall.tempDir, gInstall.tempDirWide, &attributes)) {
            wsprintfA(gInstall.tempPath, "%s\\%s", gInstall.tempDir, kTempFileName);
            wcscpy(gInstall.tempPathWide, gInstall.tempDirWide);
            if (wideBase[0]) {
                AppendAsciiToWide(gInstall.tempPathWide, "\\", kPathSize);
                AppendAsciiToWide(gInstall.tempPathWide, kTempFileName, kPathSize);
            }
            return 1;
        }
        // Only a taken name earns another try, up to kTempFolderTries; any other failure ends the
        // attempts.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    // Clearing both forms keeps the invariant that tempDir names only a folder this run created.
    gInstall.tempDir[0] = '\0';
    gInstall.tempDirWide[0] = '\0';
    return 0;
}

void RemoveRunTempFolder()
{
    if (!gInstall.tempDir[0])
        return;
    // RemoveDirectory takes only an empty folder, so the temporary file must be deleted first.
    if (!RemoveFolderAt(gInstall.tempDir, gInstall.tempDirWide))
        RemoveFolderAt(gInstall.tempDir, gInstall.tempDirWide);
    gInstall.tempDir[0] = '\0';
    gInstall.tempPath[0] = '\0';
    gInstall.tempDirWide[0] = '\0';
    gInstall.tempPathWide[0] = '\0';
}
