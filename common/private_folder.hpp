#pragma once

// The folder a program keeps its secrets in (the agent's pairing, the service's database and
// signing key) and the files in it, checked to be this user's alone before anything in them is
// read or written. Whoever can write that folder, or any folder above it, can swap its files:
// plant a pairing that sends the shared files to them, or a database with their own key.
//
// "This user's alone" means: the folder itself is a folder (not a link to one), owned by this
// user, and writable by no group and no others. Every folder above it, and every link on the way
// to it, belongs to this user or to root, and no folder above it is writable by a group or others
// unless it is sticky (like /tmp), where nobody may move or delete what is not theirs. A regular
// file in it is owned by this user and writable by no group and no others. Write permission of a
// group counts as nobody else's only for the user's own group (named after the user, with no other
// member), which umask 002 systems give every folder.
//
// Errors are one clause naming the path that is wrong and what is wrong with it ("/srv/shared is
// writable by other users"), for the caller's sentence. Paths are UTF-8 byte strings.

#include <string>

#include "result.hpp"

namespace zelvane::platform {

// Makes the absolute folder `path` and the folders missing above it (mode 0700, as the XDG base
// directory rules ask), then checks it as above. Nothing is changed in a folder that exists.
Result<void> create_private_folder(const std::string& path);

// The same checks on an existing folder, without making anything.
Result<void> check_private_folder(const std::string& path);

// Checks the owner and permissions of the regular file at `path`, in a folder that passed the
// checks above. Nothing there passes, and so does anything but a regular file: its reader refuses
// that without following a link or waiting on a FIFO.
Result<void> check_private_file(const std::string& path);

}  // namespace zelvane::platform
