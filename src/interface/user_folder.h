// The user's own folder beside the host's profile file: where the library keeps its per-user state
// files and the journal, and where the host finds its per-user copies of a few configuration files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

// Derives the host folder (the profile path cut after its last backslash, or empty) and the
// UserFolder (host folder + user id + "\", or ".\" + user id + "\" when the path has no
// backslash) into two buffers of kPathBytes each. False, with both buffers emptied, when either
// text would not fit.
bool DeriveUserFolder(const char* profilePath, const char* userId, char* hostFolder, char* userFolder);

// Derives both folders into the SessionState, creates the UserFolder when it is missing and seeds
// it from the host folder unless its marker says it has been seeded already. Failures are silent:
// later file operations in the folder meet them.
void PrepareUserFolder(const char* profilePath, const char* userId);

// Removes from folder (ending with a backslash) the temporary files that the library's own file
// replacement leaves while it writes (name.~PID.N), where the writer is a process that no longer
// runs and the file was last written before sessionStart (seconds since 1970). Nothing else is
// touched: not another pattern, not this process's files, not a live process's.
void RemoveDeadTemporaries(const char* folder, std::uint64_t sessionStart);

// Creates every missing folder along a folder path. False only when the path is 4090 characters or
// longer; a folder that cannot be created is not reported.
bool EnsureFolderPath(const char* path);

// Copies every plain file of sourceFolder into targetFolder (both ending with a backslash), never
// overwriting a file the target already has. Subfolders are not copied.
void CopyFolderFiles(const char* sourceFolder, const char* targetFolder);

}  // namespace orva
