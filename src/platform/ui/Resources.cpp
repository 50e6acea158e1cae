/*
 * Parses five text files into a ResourceSet, registers the strings, menus and dialogs elsewhere
 * and keeps the bitmaps and icons in two maps here. Text flows from FileReader, which holds a
 * file's lines, through Tokenise into Fields, whose typed reads throw a Failure on the first thing
 * out of place. FileReader adds file and line to that Failure, and ParseResources turns the
 * exception into a ResourceError and a false return. LoadResources parses into a local set before
 * it registers anything, so a bad file leaves the previous resources in use. The folder and the
 * two maps are shared between threads under one mutex.
 */
#include "platform/ui/Resources.h"

#include <charconv>
#include <climits>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/text/Text.h"

namespace platform {
namespace {

// Guards gFolder, gBitmaps and gIcons. It is not recursive, so a function holding it must not call
// another one here that locks it, such as ResourceFolder.
std::mutex gMutex;
std::filesystem::path gFolder;
std::map<int, BitmapResource> gBitmaps;
std::map<int, IconResource> gIcons;

// A parse failure carries its message up to the file reader, which adds the
// file and line.
struct Failure {
  // Holds only the reason, because the parsing helpers that throw it do not know which file or
  // line they work on.
  std::string message;
};

struct Token {
  std::string text;
  bool quoted;
};

// Splits a line at blanks and quotes. A quote also ends a bare word, so a"b" gives the word a and
// then the text b with no blank needed between them. The quoted flag is kept so that Fields can
// tell the word end from the text "end". A '#' after the first word is an ordinary character here,
// since only Skippable knows comments.
std::vector<Token> Tokenise(const std::string& line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          // The length is tested first because the backslash may be the last character of the
          // line, where line[i] would be no character of it.
          if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
            throw Failure{"unknown escape in a text (only \\\" and \\\\)"};
          }
          text += line[i++];
          continue;
        }
        text += d;
      }
      if (!closed) throw Failure{"a text without its closing quote"};
      tokens.push_back({text, true});
      continue;
    }
    // line[i] is neither a blank nor a quote here, so the word has at least one character and the
    // outer loop moves on.
    const size_t end = line.find_first_of(" \t\r\"", i);
    const size_t stop = end == std::string::npos ? line.size() : end;
    tokens.push_back({line.substr(i, stop - i), false});
    i = stop;
  }
  return tokens;
}

// A line's tokens read from the front.
class Fields {
 public:
  explicit Fields(std::vector<Token> all) : tokens(std::move(all)) {}
  bool Done() const { return next >= tokens.size(); }
  // Needs Done() to be false, as it indexes the token without a check of its own.
  const std::string& Peek() const { return tokens[next].text; }
  std::string Word(const char* what) {
    if (Done()) throw Failure{std::string("missing ") + what};
    // Keywords, numbers and styles come through here, so putting any of them in quotes is an error
    // and not an alternative spelling.
    if (tokens[next].quoted) throw Failure{std::string(what) + " must not be quoted"};
    return tokens[next++].text;
  }
  int Number(const char* what, int low = INT_MIN, int high = INT_MAX) {
    const std::string word = Word(what);
    int value = 0;
    // from_chars takes no leading blank or plus sign and ignores the locale. For "12x" it stops at
    // the x, so end falls short of the word's end and the word is refused. A number too large for
    // int sets ec and is therefore reported as no number, not as out of range.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size()) {
      throw Failure{std::string(what) + " is no number: '" + word + "'"};
    }
    if (value < low || value > high) {
      throw Failure{std::string(what) + " out of range: " + word};
    }
    return value;
  }
  // A resource or control identifier: a number in 0..65535, or '-' for none.
  int Id(const char* what, bool noneAllowed) {
    // -1 lies outside 0..65535, so "no identifier" can't collide with a real one. A quoted "-"
    // falls through to Number, which refuses it for its quotes.
    if (noneAllowed && !Done() && !tokens[next].quoted && Peek() == "-") {
      ++next;
      return -1;
    }
    return Number(what, 0, 0xFFFF);
  }
  std::wstring Text(const char* what) {
    if (Done()) throw Failure{std::string("missing ") + what};
    if (!tokens[next].quoted) throw Failure{std::string(what) + " must be a quoted text"};
    return Utf8ToWide(tokens[next++].text);
  }
  // Called once a line's fields are read, so that surplus words are an error and are not silently
  // dropped.
  void End() {
    if (!Done()) throw Failure{"unexpected '" + tokens[next].text + "' at the end of the line"};
  }

 private:
  std::vector<Token> tokens;
  size_t next = 0;
};

const std::map<std::string, DWORD>& StyleNames() {
  // Built on the first call and shared afterwards. A style that is missing here can't be used in
  // dialogs.txt, since Styles refuses names it does not find.
  static const std::map<std::string, DWORD> names = {
      {"WS_VISIBLE", WS_VISIBLE},         {"WS_DISABLED", WS_DISABLED},
      {"WS_BORDER", WS_BORDER},           {"WS_VSCROLL", WS_VSCROLL},
      {"ES_RIGHT", ES_RIGHT},             {"ES_PASSWORD", ES_PASSWORD},
      {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_NUMBER", ES_NUMBER},
      {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"LBS_NOTIFY", LBS_NOTIFY},
      {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT}, {"UDS_WRAP", UDS_WRAP},
      {"UDS_SETBUDDYINT", UDS_SETBUDDYINT}, {"UDS_ALIGNRIGHT", UDS_ALIGNRIGHT},
      {"UDS_AUTOBUDDY", UDS_AUTOBUDDY},   {"UDS_ARROWKEYS", UDS_ARROWKEYS},
      {"UDS_HORZ", UDS_HORZ},
  };
  return names;
}

// Combines names joined by '|' into one value. "WS_BORDER|ES_RIGHT" is cut at the bar, both names
// are looked up and their bits are ORed. Blanks around the bar don't work, because Tokenise would
// already have split the word there.
DWORD Styles(const std::string& word) {
  if (word == "0") return 0;
  DWORD style = 0;
  size_t start = 0;
  while (true) {
    const size_t bar = word.find('|', start);
    // With no further bar the count is npos, which takes the rest of the word. A doubled or
    // trailing bar yields an empty name, which the lookup refuses.
    const std::string name = word.substr(start, bar == std::string::npos ? bar : bar - start);
    auto it = StyleNames().find(name);
    if (it == StyleNames().end()) throw Failure{"unknown style '" + name + "'"};
    style |= it->second;
    if (bar == std::string::npos) return style;
    start = bar + 1;
  }
}

// ParseDialogs sends every first word inside a dialog other than "end" here, so a misspelt "end"
// is reported as an unknown control kind.
ControlKind Kind(const std::string& word) {
  static const std::map<std::string, ControlKind> kinds = {
      {"static", ControlKind::Static},     {"bitmap", ControlKind::Bitmap},
      {"edit", ControlKind::Edit},         {"checkbox", ControlKind::CheckBox},
      {"listbox", ControlKind::ListBox},   {"updown", ControlKind::UpDown},
  };
  auto it = kinds.find(word);
  if (it == kinds.end()) throw Failure{"unknown control kind '" + word + "'"};
  return it->second;
}

// emplace leaves an existing entry alone, so a duplicate never overwrites the first definition.
// The value may already be moved from when this throws, which does no harm because the exception
// ends the whole parse.
template <typename T>
void AddOnce(std::map<int, T>& map, int id, T value, const char* kind) {
  if (!map.emplace(id, std::move(value)).second) {
    throw Failure{std::string(kind) + " " + std::to_string(id) + " defined twice"};
  }
}

// Reads one file line by line; parse gets each line's tokens (comments and
// blank lines skipped) and the raw line, and returns false at the file's end
// of a block it still has open.
class FileReader {
 public:
  FileReader(const std::filesystem::path& folder, const char* name) : file(name) {
    std::ifstream in(folder / name);
    if (!in) throw std::pair<std::string, Failure>{file, Failure{"cannot be read"}};
    std::string line;
    while (std::getline(in, line)) {
      // Files edited elsewhere may end their lines with CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  // Runs parse over every line; failures get this file's name and line.
  template <typename Parse>
  void Each(Parse parse) {
    // The counter is a member so that parse can ask LineNumber() while it runs. It starts at 1 as
    // editors count, hence the -1 in the index.
    for (lineNumber = 1; lineNumber <= static_cast<int>(lines.size()); ++lineNumber) {
      const std::string& raw = lines[lineNumber - 1];
      try {
        parse(raw);
      } catch (const Failure& failure) {
        throw std::pair<std::string, std::pair<int, Failure>>{file, {lineNumber, failure}};
      }
    }
  }
  int LineNumber() const { return lineNumber; }
  int LastLine() const { return static_cast<int>(lines.size()); }
  const std::string file;

 private:
  std::vector<std::string> lines;
  int lineNumber = 0;
};

// Blank lines, and lines whose first visible character is '#', carry no data.
bool Skippable(const std::string& raw) {
  const size_t first = raw.find_first_not_of(" \t\r");
  return first == std::string::npos || raw[first] == '#';
}

// Each entry is complete on its own line, so unlike the other parsers this one keeps no state
// between lines.
void ParseStrings(const std::filesystem::path& folder, ResourceSet& set) {
  FileReader reader(folder, "strings.txt");
  reader.Each([&](const std::string& raw) {
    if (Skippable(raw)) return;
    Fields f(Tokenise(raw));
    if (f.Word("keyword") != "string") throw Failure{"expected 'string'"};
    const int id = f.Id("string identifier", false);
    std::wstring text = f.Text("string text");
    f.End();
    AddOnce(set.strings, id, std::move(text), "string");
  });
}

// The callback is a small state machine over two nested blocks: menu tells whether a menu is open
// and inPopup whether a popup is open inside it. For menu 5, popup 10, item 11, end, item 12, end,
// the first end only closes the popup. The second stores menu 5 with two items, the first of which
// holds item 11.
void ParseMenus(const std::filesystem::path& folder, ResourceSet& set) {
  FileReader reader(folder, "menus.txt");
  int menu = -1;  // the one open, -1 none
  MenuTemplate current;
  bool inPopup = false;
  int openedAt = 0;
  reader.Each([&](const std::string& raw) {
    if (Skippable(raw)) return;
    Fields f(Tokenise(raw));
    const std::string word = f.Word("keyword");
    if (menu < 0) {
      if (word != "menu") throw Failure{"expected 'menu'"};
      menu = f.Id("menu identifier", false);
      f.End();
      // The last menu was moved out of current when it was stored, so it is reset before it is
      // filled again.
      current = {};
      openedAt = reader.LineNumber();
      return;
    }
    if (word == "end") {
      f.End();
      if (inPopup) {
        inPopup = false;
        return;
      }
      if (current.items.empty()) throw Failure{"a menu without items"};
      AddOnce(set.menus, menu, std::move(current), "menu");
      menu = -1;
      return;
    }
    if (word != "item" && word != "popup") throw Failure{"expected 'item', 'popup' or 'end'"};
    if (word == "popup" && inPopup) throw Failure{"a popup inside a popup"};
    // Braced initialisers are evaluated from left to right, so the identifier is read before the
    // text, as they stand on the line.
    MenuItem item{f.Id("item identifier", false), f.Text("item text"), {}};
    f.End();
    if (inPopup) {
      // back() is the open popup: inPopup is set just after the popup was appended, and nothing
      // else joins current.items until its end.
      current.items.back().popup.push_back(std::move(item));
    } else {
      current.items.push_back(std::move(item));
      inPopup = word == "popup";
    }
  });
  // A popup is open only within an open menu, so one missing "end" of either kind shows up here.
  // The error names the line that opened the menu, as the end of the file would tell little.
  if (menu >= 0) {
    throw std::pair<std::string, std::pair<int, Failure>>{
        reader.file, {openedAt, Failure{"menu " + std::to_string(menu) + " has no 'end'"}}};
  }
}

// A bitmap a dialog shows, and the line that names it.
struct BitmapUse {
  // The dialog's identifier, used only in the error message.
  int dialog;
  int bitmap;
  int line;
};

// Reads a header line, then one control per line until end, appending controls in file order.
// Bitmap references are only collected in uses, because bitmaps.txt is read later; ParseResources
// checks them once both files are in.
void ParseDialogs(const std::filesystem::path& folder, ResourceSet& set,
                  std::vector<BitmapUse>& uses) {
  FileReader reader(folder, "dialogs.txt");
  int dialog = -1;  // the one open, -1 none
  DialogTemplate current;
  int openedAt = 0;
  reader.Each([&](const std::string& raw) {
    if (Skippable(raw)) return;
    Fields f(Tokenise(raw));
    const std::string word = f.Word("keyword");
    if (dialog < 0) {
      if (word != "dialog") throw Failure{"expected 'dialog'"};
      dialog = f.Id("dialog identifier", false);
      current = {};
      current.width = f.Number("dialog width", 1, 10000);
      // 0: the shell sizes it (full screen).
      current.height = f.Number("dialog height", 0, 10000);
      current.font = f.Text("font name");
      current.fontSize = f.Number("font size", 1, 100);
      current.style = Styles(f.Word("dialog styles"));
      current.title = f.Text("dialog title");
      f.End();
      openedAt = reader.LineNumber();
      return;
    }
    if (word == "end") {
      f.End();
      AddOnce(set.dialogs, dialog, std::move(current), "dialog");
      dialog = -1;
      return;
    }
    ControlTemplate c{};
    c.kind = Kind(word);
    // A control may do without an identifier, written '-' and stored as -1, whereas dialogs and
    // bitmaps must have one.
    c.id = f.Id("control identifier", true);
    c.text = f.Text("control text");
    c.x = f.Number("x", 0, 10000);
    c.y = f.Number("y", 0, 10000);
    c.width = f.Number("width", 1, 10000);
    c.height = f.Number("height", 1, 10000);
    c.style = Styles(f.Word("control styles"));
    c.bitmap = 0;
    if (c.kind == ControlKind::Bitmap) {
      // Done() is tested first so that a line that stops early gets this hint and not Word's plain
      // "missing" message.
      if (f.Done() || f.Word("'bitmap'") != "bitmap") {
        throw Failure{"a bitmap control names its bitmap: bitmap <id>"};
      }
      c.bitmap = f.Id("bitmap identifier", false);
      uses.push_back({dialog, c.bitmap, reader.LineNumber()});
    }
    // For other kinds nothing may follow the styles, so a "bitmap 3" after an edit control is
    // refused here.
    f.End();
    current.controls.push_back(std::move(c));
  });
  if (dialog >= 0) {
    throw std::pair<std::string, std::pair<int, Failure>>{
        reader.file, {openedAt, Failure{"dialog " + std::to_string(dialog) + " has no 'end'"}}};
  }
}

// The open-block test comes before Skippable, the reverse of the other parsers, because inside a
// bitmap a blank or '#' line is part of the picture.
void ParseBitmaps(const std::filesystem::path& folder, ResourceSet& set) {
  FileReader reader(folder, "bitmaps.txt");
  int bitmap = -1;  // the one open, -1 none
  BitmapResource current;
  int openedAt = 0;
  reader.Each([&](const std::string& raw) {
    if (bitmap >= 0) {
      // Art lines are taken as they stand, blank and '#' lines included.
      if (raw == "end") {
        // Only a line that is exactly "end" gets here. One with a leading or trailing blank counts
        // as art.
        if (current.art.empty()) throw Failure{"a bitmap without art lines"};
        AddOnce(set.bitmaps, bitmap, std::move(current), "bitmap");
        bitmap = -1;
        return;
      }
      // The art is not measured against width and height: those are pixels, while these are lines
      // of text.
      current.art.push_back(Utf8ToWide(raw));
      return;
    }
    if (Skippable(raw)) return;
    Fields f(Tokenise(raw));
    if (f.Word("keyword") != "bitmap") throw Failure{"expected 'bitmap'"};
    bitmap = f.Id("bitmap identifier", false);
    current = {};
    current.width = f.Number("bitmap width", 1, 4096);
    current.height = f.Number("bitmap height", 1, 4096);
    current.colours = f.Number("colour count", 2, 1 << 24);
    f.End();
    openedAt = reader.LineNumber();
  });
  if (bitmap >= 0) {
    throw std::pair<std::string, std::pair<int, Failure>>{
        reader.file, {openedAt, Failure{"bitmap " + std::to_string(bitmap) + " has no 'end'"}}};
  }
}

// Three kinds of line are told apart by state: outside an icon a header is expected, within an
// unfinished image a pixel row, and otherwise image or end. Comment and blank lines are skipped
// even between pixel rows.
void ParseIcons(const std::filesystem::path& folder, ResourceSet& set) {
  FileReader reader(folder, "icons.txt");
  int icon = -1;  // the one open, -1 none
  IconResource current;
  int openedAt = 0;
  // True when no pixel row is due: before the first image, or once the last one has as many rows
  // as its height. After "image 4 2 16" it is false until two rows are in.
  auto imageDone = [&]() -> bool {
    return current.images.empty() ||
           static_cast<int>(current.images.back().pixels.size()) == current.images.back().height;
  };
  reader.Each([&](const std::string& raw) {
    if (Skippable(raw)) return;
    Fields f(Tokenise(raw));
    const std::string word = f.Word("keyword");
    if (icon < 0) {
      if (word != "icon") throw Failure{"expected 'icon'"};
      icon = f.Id("icon identifier", false);
      f.End();
      current = {};
      openedAt = reader.LineNumber();
      return;
    }
    if (!imageDone()) {
      // A row of pixels: one hex digit each, indices into the 16 colours.
      IconImage& image = current.images.back();
      f.End();
      // While rows are due, the word end is taken as a row as well, so an icon closed too early
      // fails here or at the digit test below.
      if (static_cast<int>(word.size()) != image.width) {
        throw Failure{"a pixel row of " + std::to_string(word.size()) + " digits in an image " +
                      std::to_string(image.width) + " wide"};
      }
      std::vector<uint8_t> row;
      for (const char c : word) {
        int value = 0;
        if (c >= '0' && c <= '9') value = c - '0';
        else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        else throw Failure{std::string("'") + c + "' is no hex digit"};
        // Keeps each index within the image's own palette: with 2 colours only 0 and 1 pass, with
        // 16 every hex digit does.
        if (value >= image.colours) throw Failure{"a pixel beyond the image's colours"};
        row.push_back(static_cast<uint8_t>(value));
      }
      image.pixels.push_back(std::move(row));
      return;
    }
    if (word == "end") {
      f.End();
      if (current.images.empty()) throw Failure{"an icon without images"};
      AddOnce(set.icons, icon, std::move(current), "icon");
      icon = -1;
      return;
    }
    if (word != "image") throw Failure{"expected 'image' or 'end'"};
    IconImage image;
    image.width = f.Number("image width", 1, 256);
    // The lower limit of 1 matters to imageDone: a height of 0 would count as finished with no row
    // read.
    image.height = f.Number("image height", 1, 256);
    image.colours = f.Number("colour count", 2, 16);
    f.End();
    current.images.push_back(std::move(image));
  });
  // An image still short of rows at the end of the file also ends up here, since its icon can't
  // have been closed.
  if (icon >= 0) {
    throw std::pair<std::string, std::pair<int, Failure>>{
        reader.file,
        {openedAt, Failure{"icon " + std::to_string(icon) + " is not complete or has no 'end'"}}};
  }
}

// On Linux /proc/self/exe links to the running executable, so the result does not depend on where
// the program was started. Where the link can't be read, the current folder stands in.
std::filesystem::path BinaryFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

// Where an installed binary finds them, relative to its own folder (bin/ to
// share/quillora/res/ by default), so that an installed tree works wherever it
// is unpacked.
#ifndef QUILLORA_INSTALLED_RESOURCES
#define QUILLORA_INSTALLED_RESOURCES "../share/quillora/res"
#endif

std::filesystem::path InstalledResourceFolder() {
  // lexically_normal folds bin/../share into share by text alone, without looking at the disk,
  // which keeps the path readable in error messages.
  return (BinaryFolder() / QUILLORA_INSTALLED_RESOURCES).lexically_normal();
}

}  // namespace

std::string ResourceError::Describe() const {
  return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message;
}

// An empty path goes back to the default search, because ResourceFolder takes empty as "none
// chosen". Nothing is reloaded; the next load uses the new folder.
void SetResourceFolder(std::filesystem::path folder) {
  std::lock_guard lock(gMutex);
  gFolder = std::move(folder);
}

std::filesystem::path ResourceFolder() {
  {
    std::lock_guard lock(gMutex);
    // The chosen folder is returned without a look at whether it exists, so a wrong choice is
    // reported by the load and not replaced by a default. The inner block frees the mutex before
    // the disk is searched.
    if (!gFolder.empty()) return gFolder;
  }
  // A build tree keeps them beside the binary; an installed one under share/.
  const std::filesystem::path beside = BinaryFolder() / "res";
  std::error_code ec;
  if (std::filesystem::is_directory(beside, ec)) return beside;
  const std::filesystem::path installed = InstalledResourceFolder();
  // With neither folder present, the one beside the binary is returned, so that the caller has a
  // path to name in its error.
  return std::filesystem::is_directory(installed, ec) ? installed : beside;
}

// On failure set may hold what was read before the error, so it is for use only after true. The
// first error ends the parse, hence one error per call.
bool ParseResources(const std::filesystem::path& folder, ResourceSet& set, ResourceError& error) {
  // Clears old content first; otherwise parsing twice into one set would report everything as
  // defined twice.
  set = {};
  std::vector<BitmapUse> uses;
  try {
    ParseStrings(folder, set);
    ParseMenus(folder, set);
    ParseDialogs(folder, set, uses);
    ParseBitmaps(folder, set);
    ParseIcons(folder, set);
  } catch (const std::pair<std::string, Failure>& whole) {
    error = {(folder / whole.first).string(), 0, whole.second.message};
    return false;
  } catch (const std::pair<std::string, std::pair<int, Failure>>& at) {
    error = {(folder / at.first).string(), at.second.first, at.second.second.message};
    return false;
  }
  // A bitmap control names a bitmap that is there.
  for (const auto& use : uses) {
    // This runs after all five files are read, since a dialog may name a bitmap from a file parsed
    // later. The error points at the control's line in dialogs.txt, where the wrong number stands.
    if (!set.bitmaps.count(use.bitmap)) {
      error = {(folder / "dialogs.txt").string(), use.line,
               "dialog " + std::to_string(use.dialog) + " shows bitmap " +
                   std::to_string(use.bitmap) + ", which bitmaps.txt does not define"};
      return false;
    }
  }
  return true;
}

bool LoadResources(const std::filesystem::path& folder, ResourceError& error) {
  ResourceSet set;
  if (!ParseResources(folder, set, error)) return false;
  // The set is local and not used again, so the values are moved out. These calls run before
  // gMutex is taken, so the lock is not held during registration.
  for (auto& [id, text] : set.strings) RegisterStringResource(id, std::move(text));
  for (auto& [id, menu] : set.menus) RegisterMenuResource(id, std::move(menu));
  for (auto& [id, dialog] : set.dialogs) RegisterDialogResource(id, std::move(dialog));
  // Both maps change under one lock. They are replaced whole, so a bitmap or icon that the new
  // files lack can no longer be found.
  std::lock_guard lock(gMutex);
  gBitmaps = std::move(set.bitmaps);
  gIcons = std::move(set.icons);
  return true;
}

bool LoadResources(ResourceError& error) {
  // Must come before the lock below, since ResourceFolder takes the same mutex itself.
  const std::filesystem::path folder = ResourceFolder();
  std::error_code ec;
  // The lambda limits the lock to this one test. Held any longer, it would deadlock with the lock
  // in the other LoadResources.
  const bool chosen = [] {
    std::lock_guard lock(gMutex);
    return !gFolder.empty();
  }();
  // Neither place holds them: say both, not only the first one looked at.
  if (!chosen && !std::filesystem::is_directory(folder, ec)) {
    // Reached only when no folder was chosen. A chosen folder that is missing goes on to the
    // parser, which reports strings.txt there as unreadable.
    error = {folder.string(), 0,
             "no resource folder here, nor installed at " + InstalledResourceFolder().string()};
    return false;
  }
  return LoadResources(folder, error);
}

std::optional<BitmapResource> FindBitmapResource(int id) {
  std::lock_guard lock(gMutex);
  auto it = gBitmaps.find(id);
  if (it == gBitmaps.end()) return std::nullopt;
  // The copy is made before the lock is released, so the caller's picture stays valid when a later
  // load replaces the map.
  return it->second;
}

std::optional<IconResource> FindIconResource(int id) {
  std::lock_guard lock(gMutex);
  auto it = gIcons.find(id);
  if (it == gIcons.end()) return std::nullopt;
  // Copied under the lock for the same reason as a bitmap, with all pixel rows of its images.
  return it->second;
}

}  // namespace platform
