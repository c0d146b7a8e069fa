// A program that loads libraries the way the installer does, with each of
// the ways a system may offer to restrict the search, so that the ways of
// systems older than the test machine's are tried against planted
// libraries too:
//
//   library_search_host system|nocwd|none    restricts the search at most
//       that far, then loads the common dialogs, the shell and the 3-D
//       controls from the system directory as the installer does
//   library_search_host bare NAME...         loads each NAME by its bare
//       name, with no restriction (what a program unaware of planting does)
//
// The exit status is 0 when the restriction reached was the one asked for
// (or, for bare, every NAME was loaded), else 1; what was loaded from where
// the planted libraries record themselves.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "shell/library_search.h"

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "bare") == 0) {
        int loaded = 0;
        for (int i = 2; i < argc; i++)
            loaded += LoadLibraryA(argv[i]) != NULL;
        printf("loaded %d of %d by their bare names\n", loaded, argc - 2);
        return loaded == argc - 2 ? 0 : 1;
    }
    const struct {
        const char* name;
        int way;
    } ways[] = {{"system", SearchSystemOnly}, {"nocwd", SearchWithoutCurrentDir}, {"none", SearchUnrestricted}};
    for (const auto& w : ways) {
        if (argc != 2 || strcmp(argv[1], w.name) != 0)
            continue;
        int reached = RestrictLibrarySearchAtMost(w.way);
        SetErrorMode(SEM_NOOPENFILEERRORBOX);
        const char* libraries[] = {"comdlg32.dll", "shell32.dll", "Ctl3d32.dll"};
        for (const char* library : libraries)
            printf("%s: %s\n", library, LoadSystemLibrary(library) ? "loaded" : "not loaded");
        printf("search restricted to way %d of %d\n", reached, w.way);
        return reached == w.way ? 0 : 1;
    }
    fprintf(stderr, "usage: library_search_host system|nocwd|none | bare NAME...\n");
    return 2;
}
