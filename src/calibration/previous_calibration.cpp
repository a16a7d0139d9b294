#include "calibration/previous_calibration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "util/own_folder.h"

namespace cvpos {

namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string WriteFailure(const std::string& path, int err) {
  return path + ": cannot be written (" + std::strerror(err) + ")";
}

// The whole file, or nothing when it is missing or unreadable.
std::optional<std::string> ReadBytes(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Writes `text` to `path` completely and on disk, or reports why not (errno) and leaves no
// partial file behind. A symbolic link put at the temporary name is not followed.
int WriteWhole(const std::string& path, const std::string& text) {
  return WriteFileNoFollow(path, text);
}

// The kept pair's folder, as lstat must see it: with a trailing "/" a link would be followed.
std::string PreviousFolderName() {
  std::string folder = kPreviousFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

struct Pair {
  std::string matrix;
  std::string distortion;
};

// Both files of a pair, as bytes; nothing unless both can be read.
std::optional<Pair> ReadPair(const std::string& matrixPath, const std::string& distortionPath) {
  std::optional<std::string> m = ReadBytes(matrixPath), d = ReadBytes(distortionPath);
  if (!m || !d) return std::nullopt;
  return Pair{std::move(*m), std::move(*d)};
}

// A kept pair is only worth restoring when the marker estimator could use it.
bool UsablePair(std::string* error) {
  if (std::string problem = OwnFolderProblem(PreviousFolderName(), false); !problem.empty()) {
    SetError(error, problem);
    return false;
  }
  cv::Mat m = Read_calibration_file(kPreviousCameraMatrixFile, error);
  if (m.empty()) return false;
  if (m.rows != 3 || m.cols != 3) {
    SetError(error, kPreviousCameraMatrixFile + ": not a 3 x 3 camera matrix");
    return false;
  }
  return !Read_calibration_file(kPreviousDistortionFile, error).empty();
}

// Files replaced together: each is first written in full under a temporary name, then all are
// renamed over their targets. A rename that fails puts the ones already done back.
class FileSet {
 public:
  ~FileSet() {
    for (const Staged& s : staged_) std::remove(Temporary(s.target).c_str());
  }

  bool Stage(const std::string& target, const std::string& text, std::string* error) {
    std::optional<std::string> before = ReadBytes(target);
    if (int err = WriteWhole(Temporary(target), text)) {
      SetError(error, WriteFailure(target, err));
      return false;
    }
    staged_.push_back({target, std::move(before)});
    return true;
  }

  bool Commit(std::string* error) {
    for (size_t i = 0; i < staged_.size(); ++i) {
      if (std::rename(Temporary(staged_[i].target).c_str(), staged_[i].target.c_str()) != 0) {
        SetError(error, WriteFailure(staged_[i].target, errno));
        Undo(i);
        return false;
      }
    }
    staged_.clear();
    return true;
  }

 private:
  struct Staged {
    std::string target;
    std::optional<std::string> before;
  };

  static std::string Temporary(const std::string& target) { return target + ".tmp"; }

  // Best effort: the renames that just worked in the same folder will work again.
  void Undo(size_t done) {
    for (size_t i = 0; i < done; ++i) {
      const Staged& s = staged_[i];
      if (!s.before) {
        std::remove(s.target.c_str());
      } else if (WriteWhole(Temporary(s.target), *s.before) == 0) {
        std::rename(Temporary(s.target).c_str(), s.target.c_str());
      }
    }
  }

  std::vector<Staged> staged_;
};

// Makes `next` the calibration; the pair it replaces, when complete, becomes the kept one.
bool Install(const Pair& next, std::string* error, const std::vector<FileToWrite>& alongside = {}) {
  std::optional<Pair> current = ReadPair(kCameraMatrixFile, kDistortionFile);
  FileSet files;
  if (current) {
    // The pair it replaces goes there: never through a link to somewhere else.
    if (std::string problem = OwnFolderProblem(PreviousFolderName(), true); !problem.empty()) {
      SetError(error, problem + "; the calibration files are left as they were");
      return false;
    }
    if (!files.Stage(kPreviousCameraMatrixFile, current->matrix, error) ||
        !files.Stage(kPreviousDistortionFile, current->distortion, error)) {
      return false;
    }
  }
  // The matrix first, as a calibration run has always written them.
  if (!files.Stage(kCameraMatrixFile, next.matrix, error) ||
      !files.Stage(kDistortionFile, next.distortion, error)) {
    return false;
  }
  for (const FileToWrite& f : alongside) {
    if (!files.Stage(f.path, f.bytes, error)) return false;
  }
  return files.Commit(error);
}

}  // namespace

bool WriteFilesTogether(const std::vector<FileToWrite>& files, std::string* error) {
  FileSet set;
  for (const FileToWrite& f : files) {
    if (!set.Stage(f.path, f.bytes, error)) return false;
  }
  return set.Commit(error);
}

bool ReplaceCalibration(const cv::Mat& cameraMatrix, const cv::Mat& distortion, std::string* error,
                        const std::vector<FileToWrite>& alongside) {
  if (cameraMatrix.rows != 3 || cameraMatrix.cols != 3 || cameraMatrix.channels() != 1) {
    SetError(error, kCameraMatrixFile + ": nothing to write (not a 3 x 3 camera matrix)");
    return false;
  }
  if (distortion.empty() || distortion.channels() != 1) {
    SetError(error, kDistortionFile + ": nothing to write");
    return false;
  }
  return Install({CalibrationText(cameraMatrix), CalibrationText(distortion)}, error, alongside);
}

bool HasPreviousCalibration() {
  return UsablePair(nullptr);
}

bool RestorePrevious(std::string* error) {
  std::string why;
  if (!UsablePair(&why)) {
    SetError(error, "No earlier calibration to restore: " + why);
    return false;
  }
  std::optional<Pair> kept = ReadPair(kPreviousCameraMatrixFile, kPreviousDistortionFile);
  if (!kept) {
    SetError(error, "No earlier calibration to restore");
    return false;
  }
  return Install(*kept, error);
}

}  // namespace cvpos
