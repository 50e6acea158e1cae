// The program's resources as plain text files in a resource folder, read at
// start and registered with the dialog manager (dialogs, menus, strings) or
// kept here (bitmaps, icons). One file per kind:
//
//   strings.txt  string <id> "<text>"
//   menus.txt    menu <id> / popup <id> "<text>" ... end / item <id> "<text>" / end
//   dialogs.txt  dialog <id> <width> <height> "<font>" <size> <styles> "<title>"
//                then one control per line, in focus order, and end:
//                <kind> <id|-> "<text>" <x> <y> <width> <height> <styles> [bitmap <id>]
//   bitmaps.txt  bitmap <id> <width> <height> <colours>, then art lines, then end
//   icons.txt    icon <id>, then per image: image <width> <height> <colours> and
//                one row of hex palette indices per pixel row; then end
//
// Texts are UTF-8 in double quotes with \" and \\ as the only escapes. Styles
// are names joined by '|' (WS_VISIBLE|WS_VSCROLL) or 0. '#' starts a comment
// line. Nothing is registered unless every file is sound.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

namespace platform {

// A picture of the terminal's kind: its size in pixels as the device has it,
// and the text art a text screen shows in its place.
struct BitmapResource {
  int width;
  int height;
  int colours;
  std::vector<std::wstring> art;
};

struct IconImage {
  int width;
  int height;
  int colours;
  std::vector<std::vector<uint8_t>> pixels;  // rows of palette indices
};
struct IconResource {
  std::vector<IconImage> images;
};

struct ResourceSet {
  std::map<int, std::wstring> strings;
  std::map<int, MenuTemplate> menus;
  std::map<int, DialogTemplate> dialogs;
  std::map<int, BitmapResource> bitmaps;
  std::map<int, IconResource> icons;
};

// What went wrong, naming the file and line (0: the file as a whole).
struct ResourceError {
  std::string file;
  int line = 0;
  std::string message;
  std::string Describe() const;  // "file:line: message"
};

// The folder LoadResources reads by default: the one set here, otherwise the
// folder "res" beside the running binary, otherwise the installed one
// (../share/quillora/res from the binary's folder).
void SetResourceFolder(std::filesystem::path folder);
std::filesystem::path ResourceFolder();

// Reads the five files of folder into set; false with error on bad data or a
// missing file.
bool ParseResources(const std::filesystem::path& folder, ResourceSet& set, ResourceError& error);
// Parses and registers everything; on failure nothing is registered.
bool LoadResources(const std::filesystem::path& folder, ResourceError& error);
bool LoadResources(ResourceError& error);  // from ResourceFolder()

// Copies of the bitmaps and icons loaded last, from any thread.
std::optional<BitmapResource> FindBitmapResource(int id);
std::optional<IconResource> FindIconResource(int id);

}  // namespace platform
