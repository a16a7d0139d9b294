#pragma once
// The program's own folders (Calibration/previous/, Cal_Images/removed/) receive files it
// writes and renames. One that is a symbolic link would send those files to wherever it points,
// outside the working folder, so such a folder is refused rather than followed.

#include <string>

namespace cvpos {

// Empty when `folder` is a real folder, not a symbolic link; made (one level) when missing and
// `make` is set. Otherwise one line: "<folder> is a symbolic link; it is not used", or why it
// cannot be used or made.
std::string OwnFolderProblem(const std::string& folder, bool make);

// Writes `bytes` to `path` (a temporary name) completely and on disk as a new file: whatever
// held the name before, a symbolic or hard link included, is removed first and never written
// through. 0, or the errno of the failure, after which no partial file is left.
int WriteFileNoFollow(const std::string& path, const std::string& bytes);

}  // namespace cvpos
