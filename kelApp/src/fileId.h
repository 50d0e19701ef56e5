// fileId.h - the identity of the open file behind a descriptor, as fstat
// gives it. A number that a caller closed by hand and the system gave to
// another file has another identity, so the library's records of a
// descriptor are held to the file that was opened, not to its number.
#ifndef KEL_FILEID_H
#define KEL_FILEID_H

#include <sys/stat.h>

namespace kel {

struct FileId {
  dev_t dev;
  ino_t ino;
  dev_t rdev;
};

inline bool operator==(const FileId &a, const FileId &b) {
  return a.dev == b.dev && a.ino == b.ino && a.rdev == b.rdev;
}

// The identity of fd's file; false, with fstat's errno, when fd is not open.
inline bool fileIdOf(int fd, FileId *id) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return false;
  *id = {st.st_dev, st.st_ino, st.st_rdev};
  return true;
}

// Whether fd names the file of id now.
inline bool namesFile(int fd, const FileId &id) {
  FileId now;
  return fileIdOf(fd, &now) && now == id;
}

} // namespace kel

#endif
