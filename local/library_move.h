// Moves the content folder (the sound library) to another place. The system
// link file is the commit point: until its rename the old library is the
// one named, complete; after it the new one, complete. A journal in the data
// folder tells a later run what an interrupted move left, so it can finish
// or undo it (recoverLibraryMove).
#pragma once

#include "local/folders.h"
#include "local/tree_copy.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace km {

// The journal beside sllink.txt while a move runs.
inline constexpr const char* kMoveJournalName = "library-move.txt";

// A move that must not start; nothing was changed. The message says why.
class MoveRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MovePlan {
    std::string from; // the current content folder
    std::string to;   // the destination, absolute
    bool sameFileSystem = false;
    bool destinationExisted = false; // an empty folder that stays after an undo
    TreeContents contents;           // only for a copy
};

// Checks the move of folders.content to `destination` (absolute) and says
// how it will be done. Throws MoveRefused: the library is missing; the
// destination is the library, inside it, or holds it; the destination is
// not an empty folder or its parent is missing; its file system lacks the
// library's size plus the disk reserve. Throws FileError for an unreadable
// library.
MovePlan planLibraryMove(const Folders& folders, const std::string& destination);

enum class MoveStage {
    journalWritten, // nothing moved yet
    copied,         // a copy: every file is at the destination, checked
    committed,      // sllink.txt names the destination
};

struct MoveHooks {
    CopyHooks copy;
    // A copy's content check before the commit (sizes are compared already);
    // throws to stop the move, which is then undone.
    std::function<void(const MovePlan&)> checkCopy;
    std::function<void(MoveStage)> stage; // tests stop a move at each stage
};

// Runs the plan: a rename on one file system, else copy, compare, commit,
// remove the old folder. On CopyCancelled or any error before the commit the
// destination is put back as it was and the exception passes on.
void moveLibrary(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks);

// What recoverLibraryMove did, for the user; nothing when no journal was found.
struct Recovery {
    bool finished = false; // the move had committed: the old folder went
    std::string from, to;
};

// Finishes or undoes a move that a crash interrupted, from the journal and
// the first line of sllink.txt; then removes the journal.
std::optional<Recovery> recoverLibraryMove(const Folders& folders);

} // namespace km
