// Access lists written as the system's security descriptor strings, such as
// "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", for comparing them in tests.
#ifndef VELK_TESTS_WIN_ACCESS_TEXT_H
#define VELK_TESTS_WIN_ACCESS_TEXT_H

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

// The access list of a security descriptor; "(unreadable)" when it cannot
// be written out.
inline std::string AccessText(PSECURITY_DESCRIPTOR descriptor)
{
    char* text = NULL;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, NULL))
        return "(unreadable)";
    std::string result = text;
    LocalFree(text);
    return result;
}

// The access list of a file or folder as the system keeps it.
inline std::string FileAccessText(const std::string& path)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, NULL,
                              NULL, &descriptor) != ERROR_SUCCESS)
        return "(unreadable)";
    std::string text = AccessText(descriptor);
    LocalFree(descriptor);
    return text;
}

#endif
