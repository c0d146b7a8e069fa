/*
 * Tears down what a run made, in the reverse order of its making: streams, temporary file and
 * folder, then installed files from the highest index down, then the directory. Every step checks
 * and clears its own state, so a repeated call finds nothing left to do.
 */
#include "install/clean_up.h"

#include "install/install_state.h"
#include "install/temp_folder.h"

void CleanUpInstallation()
{
    if (gInstall.tempStream) {
        fclose(gInstall.tempStream);
        gInstall.tempStream = NULL;
    }
    if (gInstall.installerStream) {
        fclose(gInstall.installerStream);
        gInstall.installerStream = NULL;
    }
    if (gInstall.tempPath[0])
        DeleteTempFileTwice();
    RemoveRunTempFolder();

    // This run's files, highest index first; files the policy kept in place
    // are not the run's to delete.
    while (gInstall.fileIndex > 0) {
        // Decremented before use, because fileIndex counts the files dealt with.
        gInstall.fileIndex--;
        int kept = gInstall.keptFile[gInstall.fileIndex];
        gInstall.keptFile[gInstall.fileIndex] = 0;
        BuildDestinationPath(gInstall.scratch, gInstall.fileIndex);
        // An empty path means the index had no row or its path did not fit, so there is nothing to
        // delete.
        if (!kept && gInstall.scratch[0])
            DeleteFileTwice(gInstall.scratch);
    }
    if (gInstall.createdDirFlag) {
        RemoveDirectoryTwice(gInstall.installDir);
        gInstall.createdDirFlag = 0;
    }
}
