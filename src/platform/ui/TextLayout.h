// Lays the screen model out on a grid of terminal cells. The terminal
// renderer copies the grid to the screen; tests read it directly.
//
// Dialog units map to cells with fixed base units (a cell is
// unitsPerColumn dialog units wide and unitsPerRow high). The top row is the
// title bar, the bottom row the soft-key bar; the dialog between them scrolls
// vertically so that the focused control is always in view. Controls that do
// not fit the width are cut off; they still work by keys. While no dialog is
// visible the top row shows the status line.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Renderer.h"

namespace platform {

struct LayoutSettings {
  int unitsPerColumn = 3;
  int unitsPerRow = 8;
};

struct TextLayout {
  std::vector<std::wstring> rows;  // each exactly as wide as the terminal
  std::vector<std::string> marks;  // per cell: 'r' reverse video, ' ' plain
  int cursorRow = -1;              // the caret of a focused edit field, -1 none
  int cursorColumn = -1;
  int leftKeyEnd = 0;  // the soft keys' columns on the last row: [0, leftKeyEnd)
  int rightKeyStart = 0;  // and [rightKeyStart, width)
};

// scroll is the first dialog row in view; it is moved to keep the focus shown.
TextLayout LayOut(const ScreenModel& screen, int columns, int rowCount, int& scroll,
                  const LayoutSettings& settings = {});

// The soft key under a cell of the layout: 0 left, 1 right, -1 none.
int SoftKeyAt(const TextLayout& layout, int column, int row);

}  // namespace platform
