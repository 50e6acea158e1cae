// How the texts of the viewer's file-transfer requests are read. A request's
// text is its data as 8-bit characters up to the first zero byte or the end
// of the data. A path is copied from it with every "[" and "]" left out (the
// directory reply brackets folder names, and viewers send them back), up to
// a stop character the request names. It is a full device path, never one
// relative to the folder being browsed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillora::filetransfer {

// The data up to its first zero byte, or all of it when it has none.
std::string_view RequestText(std::span<const uint8_t> data);

// The path at the start of `text`: brackets left out, ending before the
// first `stop` character (none when `stop` is zero) or at the end.
std::string TakePath(std::string_view text, char stop = '\0');

// A rename's two names: the old one up to the first "*", the new one from
// the character after it up to the next "*" or the end.
struct RenamePaths {
  std::string oldPath;
  std::string newPath;
};
RenamePaths TakeRenamePaths(std::string_view text);

// The device's 8-bit text (its ANSI code page is UTF-8) as the file system's
// wide text. Bytes that are no UTF-8 give nothing: a lenient conversion would
// turn them into U+FFFD, a valid name that the viewer never sent.
std::optional<std::wstring> DevicePath(std::string_view path);

}  // namespace quillora::filetransfer
