/*
 * Lays a ScreenModel out as a grid of characters, with a parallel grid of marks for reversed
 * cells, and finds the cell for the caret. LayOut scales the top dialog's coordinates to rows and
 * columns, scrolls to the focused control and paints in order: title, controls, scroll arrows,
 * soft keys, popup and message box. Later layers overwrite earlier ones, so this order decides
 * what covers what. Writes go through Grid, which clips them, so the drawing code need not check
 * the edges. SoftKeyAt reads the finished layout to tell which soft key a cell belongs to.
 */
#include "platform/ui/TextLayout.h"

#include <algorithm>
#include <optional>

#include "platform/ui/Resources.h"

namespace platform {

namespace {

// A clipping writer over the caller's TextLayout, which it holds by reference and which must
// outlive it. rows and marks always have the same shape, so one index serves both.
class Grid {
 public:
  Grid(int columns, int rowCount, TextLayout& out) : width(columns), height(rowCount), layout(out) {
    layout.rows.assign(rowCount, std::wstring(columns, L' '));
    layout.marks.assign(rowCount, std::string(columns, ' '));
  }

  // Writes text at a cell, cut at the grid's edges and at maxWidth.
  void Put(int row, int column, std::wstring_view text, bool reverse = false,
           int maxWidth = 1 << 30) {
    if (row < 0 || row >= height) return;
    for (int i = 0; i < static_cast<int>(text.size()) && i < maxWidth; ++i) {
      const int c = column + i;
      // Skips the cell and goes on, so a text that starts left of the grid still shows the part
      // that reaches into it.
      if (c < 0 || c >= width) continue;
      const wchar_t ch = text[i];
      // A tab or line break would move the terminal's cursor and shift the rest of the row, so
      // control characters become one visible cell.
      layout.rows[row][c] = ch < 0x20 ? L'?' : ch;
      layout.marks[row][c] = reverse ? 'r' : ' ';
    }
  }
  void Fill(int row, int column, int count, wchar_t ch, bool reverse = false) {
    // A negative count, possible when a width is worked out by subtraction, draws nothing.
    Put(row, column, std::wstring(std::max(count, 0), ch), reverse);
  }

  const int width;
  const int height;

 private:
  TextLayout& layout;
};

// An edit field's visible text: right-aligned fields pad on the left, and a
// text longer than the field shows its end, where the caret is.
std::wstring FieldText(const ControlView& c, int inner) {
  std::wstring text = c.text;
  // With 5 cells, "1234567" shows as "34567". After this cut the padding below can't be negative.
  if (static_cast<int>(text.size()) > inner) text = text.substr(text.size() - inner);
  const auto pad = std::wstring(inner - static_cast<int>(text.size()), L' ');
  return (c.style & ES_RIGHT) ? pad + text : text + pad;
}

// row and column are grid cells with scrolling already applied, and cells is the control's width.
// Only a focused edit field sets the caret; the other kinds show focus, if at all, by reversing
// their text.
void DrawControl(Grid& grid, const ControlView& c, int row, int column, int cells,
                 const DialogView& dialog, TextLayout& layout) {
  switch (c.kind) {
    case ControlKind::Static: grid.Put(row, column, c.text, false, cells); break;
    case ControlKind::Bitmap: {
      // The banner's middle row: the dialog's title (the frame is drawn around it).
      const std::wstring& title = dialog.title;
      // Centres the title: 6 characters in 20 cells start 7 cells in. A title that is too long
      // starts at the left edge and is cut.
      const int at = column + std::max(0, (cells - static_cast<int>(title.size())) / 2);
      grid.Put(row, at, title, false, cells);
      break;
    }
    case ControlKind::Edit: {
      // Brackets take two cells, so a field narrower than 3 goes without them to keep room for
      // text.
      const bool border = (c.style & WS_BORDER) && cells >= 3;
      const int inner = border ? cells - 2 : cells;
      if (border) {
        grid.Put(row, column, L"[");
        grid.Put(row, column + cells - 1, L"]");
      }
      const int start = column + (border ? 1 : 0);
      const std::wstring shown = FieldText(c, inner);
      grid.Put(row, start, shown, c.focused);
      if (c.focused) {
        // After the last character, or on it when the field is full or right-aligned.
        const int length = static_cast<int>(c.text.size());
        // With start 5 and inner 10, three characters put the caret at column 8, and ten put it on
        // the last cell, 14. The minimum keeps it on the grid when the field runs past the edge.
        const bool atEnd = (c.style & ES_RIGHT) || length >= inner;
        layout.cursorRow = row;
        layout.cursorColumn = std::min(atEnd ? start + inner - 1 : start + length, grid.width - 1);
      }
      break;
    }
    case ControlKind::CheckBox: {
      const std::wstring box = c.checked ? L"[x] " : L"[ ] ";
      grid.Put(row, column, box + c.text, c.focused, cells);
      break;
    }
    case ControlKind::ListBox: {
      std::wstring text = c.text;
      if (c.spinner) {
        // The arrows and their blanks take 4 cells. In 10 cells "May" is padded to 6, so the right
        // arrow keeps its place as the value changes. Below 4 cells, Put cuts the arrows too.
        const int inner = std::max(cells - 4, 0);
        text.resize(std::min(static_cast<int>(text.size()), inner));
        text = L"< " + text + std::wstring(inner - static_cast<int>(text.size()), L' ') + L" >";
      }
      grid.Put(row, column, text, c.focused, cells);
      break;
    }
    case ControlKind::UpDown: break;  // drawn as its buddy's arrows
  }
}

void DrawBox(Grid& grid, const BoxView& box) {
  // Text plus a border and a blank on each side, at least 20 wide but never wider than the grid.
  // 30 characters give a width of 34 on 80 columns; on 24 columns the width is 24 and the text
  // breaks into lines of 20 and 10.
  const int width = std::min(grid.width, std::max(20, static_cast<int>(box.text.size()) + 4));
  const int inner = std::max(width - 4, 1);
  std::vector<std::wstring> lines;
  // Breaks by length alone, in the middle of a word if need be. inner is at least 1, so the loop
  // moves on.
  for (size_t at = 0; at < box.text.size(); at += inner) lines.push_back(box.text.substr(at, inner));
  if (lines.empty()) lines.emplace_back();
  // The 4 extra rows are the caption, a blank row above and below the text, and the bottom line.
  const int height = static_cast<int>(lines.size()) + 4;
  // Starts no higher than row 1, which leaves the dialog's title in sight.
  const int top = std::max(1, (grid.height - height) / 2);
  const int left = std::max(0, (grid.width - width) / 2);
  grid.Fill(top, left, width, L' ', true);
  grid.Put(top, left + 1, box.caption, true, width - 2);
  for (int i = 0; i < static_cast<int>(lines.size()) + 2; ++i) {
    // Blanks the full width first, so that the dialog underneath does not show through.
    grid.Fill(top + 1 + i, left, width, L' ');
    grid.Put(top + 1 + i, left, L"|");
    grid.Put(top + 1 + i, left + width - 1, L"|");
  }
  for (size_t i = 0; i < lines.size(); ++i) grid.Put(top + 2 + static_cast<int>(i), left + 2, lines[i]);
  grid.Fill(top + height - 1, left, width, L'-');
}

}  // namespace

// scroll is both input and output: the caller keeps it between calls, and it changes only as far
// as the focus or the content's size demands.
TextLayout LayOut(const ScreenModel& screen, int columns, int rowCount, int& scroll,
                  const LayoutSettings& settings) {
  TextLayout layout;
  // A terminal may report a size of 0. From here on there is at least one cell, so columns - 1 and
  // rowCount - 1 are valid positions.
  columns = std::max(columns, 1);
  rowCount = std::max(rowCount, 1);
  Grid grid(columns, rowCount, layout);
  const DialogView* dialog = screen.Top();
  if (dialog && dialog->visible) {
    grid.Fill(0, 0, columns, L' ', true);
    grid.Put(0, 0, dialog->title, true);
    // The bar needs a third row besides the title and one row of content; on a smaller screen it
    // is left out.
    const bool bar = dialog->barVisible && !dialog->softKeys.empty() && rowCount >= 3;
    const int first = rowCount >= 2 ? 1 : 0;
    // The number of rows left for controls: 24 rows with title and bar give 22.
    const int view = std::max(rowCount - first - (bar ? 1 : 0), 1);
    const auto rowOf = [&](const ControlView& c) { return c.y / settings.unitsPerRow; };
    int content = 0;
    for (const auto& c : dialog->controls) {
      // Counts up to the row of a control's lowest unit. At 8 units a row, y 16 and height 16 end
      // at unit 31, in row 3, which makes 4 rows. Hidden controls count as well.
      content = std::max(content, (c.y + std::max(c.height, 1) - 1) / settings.unitsPerRow + 1);
    }
    // Keep the focused control in view, and no more scrolled than needed.
    if (const ControlView* f = dialog->Focused()) {
      const int r = rowOf(*f);
      if (r < scroll) scroll = r;
      // Brings the control to the view's last row: with 22 rows visible, row 30 needs a scroll of
      // 9.
      if (r >= scroll + view) scroll = r - view + 1;
    }
    // Brings an old position back into range when the content has shrunk or the terminal has
    // grown.
    scroll = std::clamp(scroll, 0, std::max(content - view, 0));
    for (const auto& c : dialog->controls) {
      if (!c.visible) continue;
      const int cells = std::max(c.width / settings.unitsPerColumn, 1);
      const int column = c.x / settings.unitsPerColumn;
      // Only a bitmap covers several rows. At 8 units a row, y 4 and height 20 give 24 / 8 - 0 = 3
      // rows; other kinds take one, whatever their height.
      const int span = c.kind == ControlKind::Bitmap
                           ? std::max((c.y + c.height) / settings.unitsPerRow - rowOf(c), 1)
                           : 1;
      // A loaded bitmap shows its text art, one line a row, cut to the control.
      std::optional<BitmapResource> picture;
      // Looked up once per control, outside the row loop, because each lookup copies the whole
      // art.
      if (c.kind == ControlKind::Bitmap) picture = FindBitmapResource(c.bitmap);
      for (int line = 0; line < span; ++line) {
        const int r = rowOf(c) + line - scroll;
        // Rows scrolled out of view are skipped here, as Grid clips only at the screen's edges and
        // would let them overwrite the title or the bar.
        if (r < 0 || r >= view) continue;
        if (picture) {
          if (line < static_cast<int>(picture->art.size())) {
            const std::wstring& art = picture->art[line];
            const int at = column + std::max(0, (cells - static_cast<int>(art.size())) / 2);
            // The width limit is what remains up to the control's right edge, so centred art can't
            // run into its neighbour.
            grid.Put(first + r, at, art, false, column + cells - at);
          }
          continue;
        }
        // Without loaded art the bitmap becomes a frame with the title in row span / 2. A span of
        // 3 gives frame, title, frame; a span of 1 or 2 is frame only.
        if (c.kind == ControlKind::Bitmap && (line == 0 || line == span - 1)) {
          grid.Fill(first + r, column, cells, L'=');
          continue;
        }
        if (c.kind == ControlKind::Bitmap && line != span / 2) continue;
        DrawControl(grid, c, first + r, column, cells, *dialog, layout);
      }
    }
    // Drawn after the controls, so the arrows stay visible over one that reaches the last column.
    if (scroll > 0) grid.Put(first, columns - 1, L"^");
    if (scroll + view < content) grid.Put(first + view - 1, columns - 1, L"v");
    if (bar) {
      const int last = rowCount - 1;
      grid.Fill(last, 0, columns, L' ', true);
      const std::wstring left = dialog->softKeys[0];
      grid.Put(last, 0, left, true);
      layout.leftKeyEnd = std::min(static_cast<int>(left.size()), columns);
      // A start at the grid's width means there is no right key, and SoftKeyAt tests for just
      // that.
      layout.rightKeyStart = columns;
      if (dialog->softKeys.size() > 1) {
        const std::wstring& right = dialog->softKeys[1];
        // When both labels don't fit, the right one starts where the left one ends and loses its
        // tail, so the clickable areas never overlap.
        layout.rightKeyStart = std::max(columns - static_cast<int>(right.size()), layout.leftKeyEnd);
        grid.Put(last, layout.rightKeyStart, right, true);
      }
      if (dialog->openPopup >= 0) {
        int width = 0;
        for (const auto& item : dialog->popupItems) {
          width = std::max(width, static_cast<int>(item.size()) + 2);
        }
        width = std::min(width, columns);
        const int left0 = dialog->openPopup == 0 ? 0 : std::max(columns - width, 0);
        const int n = static_cast<int>(dialog->popupItems.size());
        for (int i = 0; i < n; ++i) {
          // The popup sits right above the bar: with the bar in row 23, three items take rows 20
          // to 22.
          const int r = last - n + i;
          grid.Fill(r, left0, width, L' ', i == dialog->popupSelection);
          grid.Put(r, left0 + 1, dialog->popupItems[i], i == dialog->popupSelection, width - 1);
        }
      }
    }
  }
  if (!dialog || !dialog->visible) {
    // One row for each of its lines.
    std::wstring_view status = screen.status;
    for (int row = 0; !status.empty(); ++row) {
      const size_t end = status.find(L'\n');
      grid.Put(row, 0, status.substr(0, end));
      // Without a further line break the rest becomes empty, which ends the loop.
      status = end == std::wstring_view::npos ? std::wstring_view() : status.substr(end + 1);
    }
  }
  if (screen.box) {
    DrawBox(grid, *screen.box);
    // The box covers the dialog, so a caret left in a field beneath it would mislead.
    layout.cursorRow = -1;
  }
  if (dialog && dialog->openPopup >= 0) layout.cursorRow = -1;
  return layout;
}

// Returns 0 for the left key, 1 for the right one and -1 for anything else. Only the last row can
// match, and an empty layout, as before the first drawing, matches nothing.
int SoftKeyAt(const TextLayout& layout, int column, int row) {
  if (layout.rows.empty() || row != static_cast<int>(layout.rows.size()) - 1) return -1;
  if (column >= 0 && column < layout.leftKeyEnd) return 0;
  if (layout.rightKeyStart < static_cast<int>(layout.rows[row].size()) &&
      column >= layout.rightKeyStart) {
    return 1;
  }
  return -1;
}

}  // namespace platform
