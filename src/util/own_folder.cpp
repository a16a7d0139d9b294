#include "util/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cvpos {

std::string OwnFolderProblem(const std::string& folder, bool make) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return folder + " cannot be used (" + std::strerror(errno) + ")";
    if (!make) return folder + " is missing";
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      return folder + " cannot be made (" + std::strerror(errno) + ")";
    }
    // Made here or by someone else meanwhile: look again at what is there now.
    if (::lstat(folder.c_str(), &st) != 0) {
      return folder + " cannot be used (" + std::strerror(errno) + ")";
    }
  }
  if (S_ISLNK(st.st_mode)) return folder + " is a symbolic link; it is not used";
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  return "";
}

int WriteFileNoFollow(const std::string& path, const std::string& bytes) {
  // Whatever holds the name (a link, a hard link to a file elsewhere, a leftover) is taken
  // away, never written through; the file is then made new and ours alone.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
    return errno;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err) ::unlink(path.c_str());
  return err;
}

}  // namespace cvpos
