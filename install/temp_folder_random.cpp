#include "install/temp_folder.h"

#include "shell/library_search.h"

uint32_t TempFolderRandom()
{
    // The system's random source (XP on), looked up by its exported name.
    typedef BOOLEAN(WINAPI * RtlGenRandomCall)(PVOID, ULONG);
    RtlGenRandomCall genRandom =
        LibraryEntry<RtlGenRandomCall>(GetModuleHandleA("advapi32.dll"), "SystemFunction036");
    uint32_t value = 0;
    if (genRandom && genRandom(&value, sizeof value))
        return value;
    // Older systems: what the moment, the process and the call give. A
    // name guessed from them is still never taken over (see
    // CreateRunTempFolder); a guess can only make a run try another.
    static uint32_t calls;
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    QueryPerformanceCounter(&counter);
    calls++;
    return counter.LowPart ^ GetTickCount() * 2654435761u ^ GetCurrentProcessId() << 16 ^ calls * 0x9E3779B9u;
}
