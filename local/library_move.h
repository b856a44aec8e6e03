// Moves the content folder (the sound library) to another place. The system
// link file is the commit point: until its rename the old library is the
// one named, complete; after it the new one, complete. A journal in the data
// folder tells a later run what an interrupted move left, so it can finish
// or undo it (recoverLibraryMove). Only what the move itself wrote is ever
// removed: from the old place only files whose copy is verified, from a
// partial copy only what it copied there.
#pragma once

#include "local/folders.h"
#include "local/tree_copy.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace km {

// The journal beside sllink.txt while a move runs.
inline constexpr const char* kMoveJournalName = "library-move.txt";
// Written first into a copy's destination, holding the journal's token: it
// tells the copy this move made from a folder of the same name.
inline constexpr const char* kMoveMarkerName = ".korvane-move";

// A move that must not start; nothing was changed. The message says why.
class MoveRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MovePlan {
    std::string from; // the current content folder, without a trailing "/"
    std::string to;   // the destination, absolute, its parent resolved
    bool sameFileSystem = false;
    bool destinationExisted = false; // an empty folder that stays after an undo
    std::string token;               // random, in the journal and the copy's marker
    TreeContents contents;           // only for a copy
};

// Checks the move of folders.content to `destination` (absolute) and says
// how it will be done. Throws MoveRefused: the library is missing, a link,
// the root, the home folder, one of the user's own folders, a mount point or
// holds one of the program's folders; the destination is the library,
// inside it, or holds it; it lies in one of the program's folders or is one
// of the user's own; sllink.txt cannot name it; it is not an empty folder or
// its parent is missing; its file system lacks the library's size plus the
// disk reserve. Throws FileError for an unreadable library.
MovePlan planLibraryMove(const Folders& folders, const std::string& destination);

enum class MoveStage {
    journalWritten, // nothing moved yet
    copied,         // a copy: every file is at the destination, checked
    committed,      // sllink.txt names the destination
};

struct MoveHooks {
    CopyHooks copy;
    // A copy's content check before the commit (sizes are compared already,
    // and a copy of another size holds what was written into it); throws to
    // stop the move, which is then undone.
    std::function<void(const MovePlan&)> checkCopy;
    std::function<void(MoveStage)> stage; // tests stop a move at each stage
};

// Below the old place, relative, what stays there after a copy. The last
// look at the old place, after the originals whose copy is the same went,
// finds them.
struct MoveResult {
    // Files and links that changed while the move ran, or were added: the
    // old place holds their newer versions (or the only one).
    std::vector<std::string> leftOver;
    std::vector<std::string> uncopied;   // sockets, and FIFOs or devices that could not be made
    std::vector<std::string> notRemoved; // the same as their copy, but could not be removed
};

// Runs the plan: a rename on one file system, else copy, compare, copy what
// changed meanwhile, commit, remove the verified originals. On CopyCancelled
// or any error before the commit what the move wrote is removed again and
// the exception passes on.
MoveResult moveLibrary(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks);

// What recoverLibraryMove did, for the user; nothing when no journal was found.
struct Recovery {
    bool finished = false; // the move had committed: the old folder went
    bool dropped = false;  // the journal named nothing this move made: both stay
    std::string from, to;
    std::vector<std::string> leftOver; // what stays below the folder cleaned, folders left out
};

// Finishes or undoes a move that a crash interrupted, from the journal and
// the first line of sllink.txt; then removes the journal. A folder that
// sllink.txt names is never removed. Runs at the start, under the instance
// lock: the data folder's temporary files of writes that a kill cut short
// go first, journal or not, and a destination folder that the move made
// and left empty (but for such a file) goes with the undo. Throws FileError for a journal that
// cannot be read or removed, SideFileError for an unreadable sllink.txt.
std::optional<Recovery> recoverLibraryMove(const Folders& folders);

// The line that tells the user what a recovery did.
std::string recoveryMessage(const Recovery& recovery);

} // namespace km
