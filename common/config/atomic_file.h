// Replaces a file's contents as one step: the bytes go to a new file beside the target, which is
// renamed over the target only when everything was written and flushed. A failure at any point removes
// the new file and leaves the old target as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tul {

// Returns false on failure with the operating system's reason in reason.
bool replaceFileAtomically(const std::string &path, std::span<const std::uint8_t> bytes, std::string &reason);

} // namespace tul
