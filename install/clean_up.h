// Undoing a run: what an installation that ends early, or is abandoned,
// leaves behind is taken away again, in the reverse order of its making.
#ifndef VELK_INSTALL_CLEAN_UP_H
#define VELK_INSTALL_CLEAN_UP_H

// Closes the run's streams, deletes its temporary file and folder, the
// files this run installed (not those the existing-file policy kept) and
// the install directory when this run created it. Safe to call repeatedly.
void CleanUpInstallation();

#endif
