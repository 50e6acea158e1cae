#include "Fixture.h"

#include <algorithm>
#include <sstream>

namespace quillora::test::exchange {

namespace {
constexpr std::string_view kExchangeWord = "exchange";
constexpr std::string_view kEndWord = "end";
constexpr std::string_view kServerWord = "server";
constexpr std::string_view kClientWord = "client";
constexpr std::string_view kUnrecordedByte = "..";
constexpr char kDigits[] = "0123456789abcdef";
// Bytes shown on each side of the first difference.
constexpr size_t kContext = 8;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view hex, Message& message) {
  if (hex.size() % 2 != 0) return false;
  for (size_t at = 0; at < hex.size(); at += 2) {
    const std::string_view pair = hex.substr(at, 2);
    if (pair == kUnrecordedByte) {
      message.Append(0, false);
      continue;
    }
    const int high = DigitValue(pair[0]);
    const int low = DigitValue(pair[1]);
    if (high < 0 || low < 0) return false;
    message.Append(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

std::string Hex(const Bytes& bytes, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < std::min(to, bytes.size()); ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// The words of one line: up to three, the last taking the rest.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty() && words.size() < 3) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const size_t end = words.size() == 2 ? line.size() : std::min(line.find(' '), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}
}  // namespace

void Message::Unrecord(size_t from, size_t count) {
  for (size_t i = from; i < std::min(from + count, unrecorded.size()); ++i) unrecorded[i] = true;
}

bool Message::HasUnrecorded() const {
  return std::find(unrecorded.begin(), unrecorded.end(), true) != unrecorded.end();
}

std::optional<std::vector<Exchange>> ParseFixture(std::string_view text, std::string& error) {
  std::vector<Exchange> exchanges;
  bool inside = false;
  int number = 0;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto words = Words(line);
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(number) + ": " + what;
      return std::nullopt;
    };
    if (!inside && words.size() == 2 && words[0] == kExchangeWord) {
      exchanges.push_back({std::string(words[1]), {}});
      inside = true;
    } else if (inside && words.size() == 1 && words[0] == kEndWord) {
      inside = false;
    } else if (inside && words.size() == 3 &&
               (words[0] == kServerWord || words[0] == kClientWord)) {
      Message message;
      message.side = words[0] == kServerWord ? Side::kServer : Side::kClient;
      message.kind = words[1];
      message.line = number;
      if (!ParseHex(words[2], message)) return fail("bad hex");
      exchanges.back().messages.push_back(std::move(message));
    } else {
      return fail("unexpected \"" + std::string(line.substr(0, 40)) + "\"");
    }
  }
  if (inside) {
    error = "the last exchange has no end";
    return std::nullopt;
  }
  return exchanges;
}

std::string FormatFixture(const std::vector<Exchange>& exchanges, std::string_view header) {
  std::ostringstream out;
  std::istringstream lines{std::string(header)};
  for (std::string line; std::getline(lines, line);)
    out << (line.empty() ? "#" : "# " + line) << '\n';
  for (const Exchange& exchange : exchanges) {
    out << '\n' << kExchangeWord << ' ' << exchange.name << '\n';
    for (const Message& message : exchange.messages) {
      out << (message.side == Side::kServer ? kServerWord : kClientWord) << ' ' << message.kind
          << ' ';
      for (size_t i = 0; i < message.bytes.size(); ++i) {
        out << (message.unrecorded[i] ? std::string(kUnrecordedByte)
                                      : Hex(message.bytes, i, i + 1));
      }
      out << '\n';
    }
    out << kEndWord << '\n';
  }
  return out.str();
}

std::string Difference(const Bytes& recorded, const Bytes& received) {
  if (recorded == received) return {};
  const auto first =
      std::mismatch(recorded.begin(), recorded.end(), received.begin(), received.end()).first;
  const size_t at = static_cast<size_t>(first - recorded.begin());
  const size_t from = at > kContext ? at - kContext : 0;
  std::ostringstream out;
  out << "recorded " << recorded.size() << " bytes, received " << received.size()
      << "; first difference at offset " << at << "\n  recorded from offset " << from << ": "
      << Hex(recorded, from, at + kContext) << "\n  received from offset " << from << ": "
      << Hex(received, from, at + kContext);
  return out.str();
}

}  // namespace quillora::test::exchange
