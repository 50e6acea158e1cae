// The folder a viewer browses: 8-bit text in a 260-byte field, at most 259
// characters and a zero. It begins with "\" and, after well-formed requests,
// ends with "\".
#pragma once

#include <array>
#include <string_view>

namespace quillora::filetransfer {

inline constexpr size_t kCurrentDirSize = 260;
using CurrentDirField = std::array<char, kCurrentDirSize>;

inline constexpr std::string_view kRootDir = "\\";

// The field becomes exactly `text` and its zero; a text that does not fit
// leaves it as it was.
void SetCurrentDir(CurrentDirField& currentDir, std::string_view text);

// Moves the folder by a directory request's text (brackets and all):
// "C:\" is the root again; a text holding "]" descends by what follows its
// first "]" (the reply bracketed the folder's own name, the viewer adds the
// sub-folder behind it); any other text goes up one level. A result longer
// than 259 characters leaves the folder unchanged, and there is no level
// above the root.
void ChangeDir(CurrentDirField& currentDir, std::string_view text);

}  // namespace quillora::filetransfer
