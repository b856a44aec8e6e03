#include "install/staged_write.h"

#include <sys/stat.h>
#include <unistd.h>

namespace km {

StagedWrite::~StagedWrite() {
    if (!placed_ || confirmed_ || placedAs_.inode == 0)
        return;
    // Only the very file put there: whatever took its place since stays.
    struct stat st {};
    if (::lstat(place.target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == placedAs_.device &&
        st.st_ino == placedAs_.inode)
        ::unlink(place.target.c_str());
}

} // namespace km
