#pragma once

// Files the runner writes (probe logs, the list of ping routes) sit in folders that belong to the
// running user alone, and no link is followed on the way, so nobody else can point the runner's
// writes at a file of their choosing.

#include <optional>
#include <string>

namespace mirvo {

// Creates `folder` (0700) when missing. False when it is not a real folder of the running user
// or others may write into it.
bool ensurePrivateFolder(const std::string &folder);

// Opens `name` inside the private `folder` with `flags` (O_CREAT makes it 0600), refusing links.
// Returns the descriptor, or -1.
int openPrivateFile(const std::string &folder, const std::string &name, int flags);

// Appends `bytes` with one write; false when the file cannot be opened or written.
bool appendPrivateFile(const std::string &folder, const std::string &name, const std::string &bytes);

// Removes `name` from the private `folder`; a link is removed itself, never its target.
void removePrivateFile(const std::string &folder, const std::string &name);

} // namespace mirvo
