// The test dialog in the terminal, for the tmux-driven test. Writes the end
// code and what the fields held to the file named by its argument.
#include <cstdio>
#include <string>

#include "TestDialog.h"
#include "platform/text/Text.h"
#include "platform/ui/TerminalRenderer.h"

using namespace platform;

namespace {
std::wstring gName;
std::wstring gDisplay;
bool gChecked = false;

std::wstring Text(HWND dialog, int id) {
  wchar_t text[64];
  GetWindowTextW(GetDlgItem(dialog, id), text, 64);
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto terminal = TerminalRenderer::Open();
  if (!terminal) return 3;
  uitest::RegisterTestResources();
  RegisterStringResource(106, L"Quillora Server");
  uitest::CurrentBehaviour().init = [](HWND dialog) { SetWindowTextW(dialog, L"Quillora Server"); };
  uitest::CurrentBehaviour().command = [](HWND dialog, int id) {
    if (id != uitest::kOk && id != uitest::kShutdown) return;
    gName = Text(dialog, uitest::kName);
    gDisplay = Text(dialog, uitest::kDisplay);
    gChecked = SendMessageW(GetDlgItem(dialog, uitest::kPassword), BM_GETCHECK, 0, 0) != 0;
    EndDialog(dialog, id == uitest::kOk ? 7 : 0);
  };
  SetRenderer(terminal);
  const INT_PTR code = uitest::RunTestDialog();
  SetRenderer(nullptr);
  terminal.reset();
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 4;
  std::fprintf(out, "%d|%s|%s|%d\n", static_cast<int>(code), WideToUtf8(gName).c_str(),
               WideToUtf8(gDisplay).c_str(), gChecked ? 1 : 0);
  std::fclose(out);
  return 0;
}
