// The recorded exchanges: a text file of sections, one per exchange, each a
// list of messages in the order they passed, one a line:
//
//   exchange NAME
//   server KIND HEX
//   client KIND HEX
//   end
//
// KIND says what the message is (version, server-init, update,
// file-transfer, ...). HEX is its bytes, two digits each; ".." stands for a
// byte that differs from run to run (a challenge, a file's change time) and
// is filled in when the exchange is replayed. Lines starting with "#" are
// comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::test::exchange {

using Bytes = std::vector<uint8_t>;

enum class Side { kServer, kClient };

struct Message {
  Side side = Side::kServer;
  std::string kind;
  Bytes bytes;
  // One flag per byte: the byte is not recorded (".." in the file).
  std::vector<bool> unrecorded;
  int line = 0;  // in the file, for failure messages; 0 when not read from one

  void Append(uint8_t byte, bool recorded = true) {
    bytes.push_back(byte);
    unrecorded.push_back(!recorded);
  }
  void Unrecord(size_t from, size_t count);
  bool HasUnrecorded() const;
};

struct Exchange {
  std::string name;
  std::vector<Message> messages;
};

// nullopt, with the reason in `error`, when the text is malformed.
std::optional<std::vector<Exchange>> ParseFixture(std::string_view text, std::string& error);
// `header` goes first, each of its lines as a comment.
std::string FormatFixture(const std::vector<Exchange>& exchanges, std::string_view header);

// Empty when `received` is `recorded`; else where and how they differ.
std::string Difference(const Bytes& recorded, const Bytes& received);

}  // namespace quillora::test::exchange
