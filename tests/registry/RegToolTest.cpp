// quillora-reg: an export imports back to the same bytes, whatever the
// values hold; the file format's variants are read; bad input is a clear
// error that changes nothing.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>

#include "TempHive.h"
#include "platform/protect/Protect.h"
#include "platform/text/Text.h"

namespace {

using namespace platform;
using Bytes = std::vector<BYTE>;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";

// What one run of the tool left behind. A status of -1 means that it did not exit by itself, for
// example because a signal ended it.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps each byte as it is. A file that cannot be opened reads as empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the whole content is there before
// the tool is started on it.
void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs the real program as a child process, so the tests and the tool meet only in the hive file,
// the key file and the two output files.
class RegTool : public TempHive {
 protected:
  // Runs the tool on the test's hive, or on `otherHive`.
  Result Run(std::vector<std::string> args, const std::string& otherHive = "") {
    // The list is a copy, so the program path and the hive option can go in front without touching
    // the caller's arguments.
    args.insert(args.begin(), {QUILLORA_REG, "--hive", otherHive.empty() ? hive : otherHive});
    // Both files are reused and cut to nothing at each run; the Result holds copies, so earlier
    // results stay valid.
    std::string out = folder + "/stdout";
    std::string err = folder + "/stderr";
    pid_t pid = fork();
    // The child must end in execv or _exit. If it returned from here, a second copy of the test
    // program would run on.
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      // An instance folder of the test's own: no program runs there.
      setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
      std::vector<char*> argv;
      // The pointers lead into the strings of args, which must not change until execv has taken
      // them.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and the buffers copied from the
      // parent, which would otherwise be written twice.
      _exit(127);
    }
    Result result;
    int status = 0;
    // Waiting for the end of the child makes sure that its output is complete before it is read.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    return result;
  }
};

// Equality covers the type and the raw bytes, so the same bytes under REG_SZ and REG_BINARY count
// as different.
struct Value {
  DWORD type;
  Bytes data;
  bool operator==(const Value&) const = default;
};
// Every key of a hive (by path) with its values (by name), read in-process.
using Tree = std::map<std::wstring, std::map<std::wstring, Value>>;

// Walks the hive depth first: the values of this key, then each subkey by a call to itself with
// the longer path.
void ReadTree(HKEY key, const std::wstring& path, Tree& tree) {
  // Indexing makes the entry even if the key has no values, so an empty key lost in an import
  // makes two trees differ.
  auto& values = tree[path];
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    // The size is set anew each round, because the call replaces the room in the buffer with the
    // length of the name found.
    DWORD nameSize = 512;
    BYTE data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    LONG rc = RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // A value past 4096 bytes or a name too long for the buffer ends the walk of this key with a
    // test failure, not with a shortened entry. The largest value from Fill has 300 bytes.
    ASSERT_EQ(rc, ERROR_SUCCESS);
    // The length returned leaves out the closing zero, so the name is built from just that many
    // characters.
    values[std::wstring(name, nameSize)] = Value{type, Bytes(data, data + size)};
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameSize = 512;
    LONG rc = RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    HKEY sub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, &sub), ERROR_SUCCESS);
    ReadTree(sub, path + L"\\" + std::wstring(name, nameSize), tree);
    RegCloseKey(sub);
  }
}

// Points this process at the given hive file and reads both roots. The setting outlasts the call:
// later registry calls in the test, such as Set, go to the hive read last.
Tree ReadHive(const std::string& path) {
  SetRegistryHivePath(path);
  Tree tree;
  ReadTree(HKEY_LOCAL_MACHINE, L"HKLM", tree);
  ReadTree(HKEY_CURRENT_USER, L"HKCU", tree);
  return tree;
}

// Makes the key if it is missing, with the keys above it, and stores the bytes exactly as given.
// No closing zero is added, which lets Fill store malformed strings.
void Set(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type, const Bytes& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Seals the text as a program would before it stores a password. On failure the output stays empty
// and the test is marked as failed.
Bytes Protected(const std::string& text) {
  DATA_BLOB in{static_cast<DWORD>(text.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  Bytes result(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return result;
}

// A refusal comes back as a text no test seals, so a comparison with the expected password fails
// with a readable message.
std::string Unprotected(const Bytes& data) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return "<refused>";
  std::string result(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return result;
}

// A hive holding every kind of value the tool must carry.
void Fill() {
  const wchar_t* kKey = L"Software\\Tessaline";
  Set(HKEY_LOCAL_MACHINE, kKey, L"ufreq", REG_SZ, Utf16zBytes(u"300"));
  // Eleven bytes, one per letter and a zero: an odd count cannot be UTF-16 text, so the export has
  // to write it as hex(1) and not as a quoted string.
  Set(HKEY_LOCAL_MACHINE, kKey, L"sname", REG_SZ,
      {'S', 'm', 'a', 'r', 't', 'p', 'h', 'o', 'n', 'e', 0});
  Set(HKEY_LOCAL_MACHINE, kKey, L"password", REG_BINARY, Protected("geheim"));
  Set(HKEY_LOCAL_MACHINE, kKey, L"log", REG_SZ, Utf16zBytes(u"0"));
  // The name needs UTF-8, and the data has quotes and a backslash to escape and a character that
  // takes two UTF-16 units.
  Set(HKEY_LOCAL_MACHINE, kKey, L"Grüße", REG_SZ, Utf16zBytes(u"Grüße \"zitiert\" C:\\x 𝄞"));
  Set(HKEY_LOCAL_MACHINE, kKey, L"two zeros", REG_SZ, Utf16zBytes(u"a\0b"));
  Set(HKEY_LOCAL_MACHINE, kKey, L"newline", REG_SZ, Utf16zBytes(u"a\nb"));
  // Three bytes are one and a half UTF-16 units. Written as a string, the last byte would be lost.
  Set(HKEY_LOCAL_MACHINE, kKey, L"odd", REG_SZ, {0x41, 0, 0x42});
  // The closing zero is missing. A quoted string gets one on import, so that form would not give
  // back the same two bytes.
  Set(HKEY_LOCAL_MACHINE, kKey, L"no zero", REG_SZ, {0x41, 0});
  // 0xD800 is the first half of a surrogate pair without its second half, which UTF-8 cannot
  // express.
  Set(HKEY_LOCAL_MACHINE, kKey, L"lone surrogate", REG_SZ, {0x00, 0xD8, 0, 0});
  Set(HKEY_LOCAL_MACHINE, kKey, L"empty sz", REG_SZ, {});
  Set(HKEY_LOCAL_MACHINE, kKey, L"", REG_SZ, Utf16zBytes(u"default"));
  // Little-endian 0x012C is 300, exported as dword:0000012c; the quote and the backslash in the
  // name need escapes.
  Set(HKEY_LOCAL_MACHINE, kKey, L"q\"uote\\d", REG_DWORD, {0x2C, 0x01, 0, 0});
  // One byte where a REG_DWORD has four. The dword: form would bring it back as four bytes.
  Set(HKEY_LOCAL_MACHINE, kKey, L"short dword", REG_DWORD, {1});
  Set(HKEY_LOCAL_MACHINE, kKey, L"expand", REG_EXPAND_SZ, Utf16zBytes(u"%HOME%"));
  Set(HKEY_LOCAL_MACHINE, kKey, L"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  Set(HKEY_LOCAL_MACHINE, kKey, L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
  Set(HKEY_LOCAL_MACHINE, kKey, L"none", REG_NONE, {});
  // A type number without a name has to survive too; it is exported as hex(12345).
  Set(HKEY_LOCAL_MACHINE, kKey, L"private", 0x12345, {0xFF});
  Bytes big(300);
  // The cast wraps at 256, so byte 37 is 259 - 256 = 3. As 7 is odd, the first 256 bytes take
  // every value once.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  Set(HKEY_LOCAL_MACHINE, kKey, L"big", REG_BINARY, big);
  Set(HKEY_LOCAL_MACHINE, L"System\\Display", L"Backend", REG_SZ, Utf16zBytes(u"virtual"));
  // The two upper keys hold no values of their own, only the lowest one does.
  Set(HKEY_CURRENT_USER, L"Ä\\Leer\\Blatt", L"x", REG_BINARY, {0});
  // A key with neither values nor subkeys can only be carried by its own line in the export.
  HKEY empty = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Empty", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &empty, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(empty);
}

TEST_F(RegTool, ExportImportsBackByteForByte) {
  Fill();
  // This snapshot is read in-process and not through the tool, so an error that export and import
  // share cannot hide itself.
  Tree original = ReadHive(hive);
  Result exported = Run({"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // Apart from the header, each text starts with a newline, so it matches only at the start of a
  // line. The password stops after "hex:" because its sealed bytes differ at each run.
  for (const char* line : {"Windows Registry Editor Version 5.00\n",
                           "\n[HKEY_LOCAL_MACHINE\\Software\\Tessaline]\n", "\n\"ufreq\"=\"300\"\n",
                           "\n\"sname\"=hex(1):53,6d,61,72,74,70,68,6f,6e,65,00\n",
                           "\n\"log\"=\"0\"\n", "\n@=\"default\"\n",
                           "\n\"q\\\"uote\\\\d\"=dword:0000012c\n",
                           "\n\"Grüße\"=\"Grüße \\\"zitiert\\\" C:\\\\x 𝄞\"\n",
                           "\n\"odd\"=hex(1):41,00,42\n", "\n\"password\"=hex:",
                           "\n\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n",
                           "\n\"private\"=hex(12345):ff\n", "\n\"none\"=hex(0):\n",
                           "\n[HKEY_CURRENT_USER\\Empty]\n"}) {
    EXPECT_NE(exported.out.find(line), std::string::npos) << line << "\n" << exported.out;
  }
  std::string file = folder + "/export.reg";
  WriteAll(file, exported.out);

  // Into a fresh hive: the same tree.
  std::string other = folder + "/other.db";
  Result imported = Run({"import", file}, other);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(ReadHive(other), original);
  // The second export must match as text too, so the order and form of the lines depend on the
  // content alone.
  EXPECT_EQ(Run({"export"}, other).out, exported.out);

  // Back into the emptied hive it came from: the password opens again.
  ASSERT_EQ(Run({"delete", "HKLM\\Software"}).status, 0);
  ASSERT_EQ(Run({"delete", "HKCU\\Ä"}).status, 0);
  // Shows that the deletions took effect; otherwise the import below could pass without doing
  // anything.
  ASSERT_NE(ReadHive(hive), original);
  ASSERT_EQ(Run({"import", file}).status, 0);
  Tree again = ReadHive(hive);
  EXPECT_EQ(again, original);
  // The import brings back only the sealed bytes. They open because the key file, which lies
  // outside the hive, is still the one Fill sealed under.
  EXPECT_EQ(Unprotected(again[L"HKLM\\Software\\Tessaline"][L"password"].data), "geheim");

  // One key alone.
  Result part = Run({"export", "HKEY_LOCAL_MACHINE\\System"});
  ASSERT_EQ(part.status, 0);
  // The whole output is compared: System has no values but still gets its line, and nothing from
  // other keys slips in.
  EXPECT_EQ(part.out,
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\System]\n\n"
            "[HKEY_LOCAL_MACHINE\\System\\Display]\n\"Backend\"=\"virtual\"\n");
}

TEST_F(RegTool, ImportReadsWrappedAndUnwrappedListsCrLfAndUtf16Files) {
  // "a" is wrapped in the middle of its list and "b" before its first byte, "c" has the same bytes
  // as "a" on one line, and "d" has fewer than eight digits. The last line deletes a key with all
  // below it.
  const std::string body =
      "\n; a comment\n[HKEY_LOCAL_MACHINE\\Software\\Tessaline]\n"
      "\"a\"=hex:01,02,\\\n    03,04\n"
      "\"b\"=hex(1):\\\n  41,00\n"
      "\"c\"=hex:01,02,03,04\n"
      "\"d\"=dword:1\n"
      "\"e\"=\"x\"\n"
      "[-HKEY_LOCAL_MACHINE\\Gone]\n";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"lf", std::string(kHeader) + body},
      {"crlf", [&] {
         // Puts a carriage return before each newline, also inside the wrapped lists, where it
         // stands between the backslash and the line end.
         std::string crlf;
         for (char c : std::string(kHeader) + body) {
           if (c == '\n') crlf += '\r';
           crlf += c;
         }
         return crlf;
       }()},
      {"utf-16", [&] {
         // The two bytes are the mark of little-endian UTF-16. The text is plain ASCII, so a zero
         // after each character is all the conversion it needs.
         std::string utf16 = "\xFF\xFE";
         for (char c : std::string(kHeader) + body) {
           utf16 += c;
           utf16 += '\0';
         }
         return utf16;
       }()},
  };
  for (const auto& [what, content] : files) {
    SCOPED_TRACE(what);
    // Made again for each file, because the import before has deleted it. Without it the check at
    // the end of the loop would prove nothing.
    Set(HKEY_LOCAL_MACHINE, L"Gone\\Deep", L"v", REG_BINARY, {1});
    std::string file = folder + "/in.reg";
    WriteAll(file, content);
    Result r = Run({"import", file});
    ASSERT_EQ(r.status, 0) << r.err;
    Tree tree = ReadHive(hive);
    auto& values = tree[L"HKLM\\Software\\Tessaline"];
    EXPECT_EQ(values[L"a"], (Value{REG_BINARY, {1, 2, 3, 4}}));
    EXPECT_EQ(values[L"b"], (Value{REG_SZ, {0x41, 0}}));
    EXPECT_EQ(values[L"c"], (Value{REG_BINARY, {1, 2, 3, 4}}));
    // The single digit is a number, not a byte list, and fills all four bytes, the lowest first.
    EXPECT_EQ(values[L"d"], (Value{REG_DWORD, {1, 0, 0, 0}}));
    EXPECT_EQ(values[L"e"], (Value{REG_SZ, {'x', 0, 0, 0}}));
    // count is used because indexing would itself add the missing key to the map.
    EXPECT_EQ(tree.count(L"HKLM\\Gone"), 0u);
  }
}

TEST_F(RegTool, GetSetAndDeleteOneValue) {
  struct Case {
    const char* type;
    const char* data;
    const char* shown;
  };
  // Strings get their closing zero from the tool: "%A%" becomes three units and a zero. In
  // REG_MULTI_SZ a typed \0 parts the strings, and a further zero ends the list. Under hex(1) the
  // bytes are taken as they are, with no zero added.
  const std::vector<Case> cases = {
      {"REG_SZ", "300", "\"300\""},
      {"REG_SZ", "", "\"\""},
      {"REG_EXPAND_SZ", "%A%", "hex(2):25,00,41,00,25,00,00,00"},
      {"REG_MULTI_SZ", "a\\0b", "hex(7):61,00,00,00,62,00,00,00,00,00"},
      {"REG_DWORD", "300", "dword:0000012c"},
      {"REG_DWORD", "0xFFFFFFFF", "dword:ffffffff"},
      {"REG_QWORD", "0x0102030405060708", "hex(b):08,07,06,05,04,03,02,01"},
      {"REG_BINARY", "01,02,ff", "hex:01,02,ff"},
      {"REG_BINARY", "0102ff", "hex:01,02,ff"},
      {"REG_BINARY", "", "hex:"},
      {"REG_NONE", "00", "hex(0):00"},
      {"hex(1)", "53,00", "hex(1):53,00"},
  };
  // All cases write the same value, so each one also shows that both the type and the data of the
  // one before are replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    Result set = Run({"set", "HKLM\\Software\\Tessaline", "v", c.type, c.data});
    ASSERT_EQ(set.status, 0) << set.err;
    // Root, key and value name are written in another case than at the set, since registry names
    // are found whatever their case.
    Result get = Run({"get", "hkey_local_machine\\SOFTWARE\\tessaline", "V"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, std::string(c.shown) + "\n");
  }
  EXPECT_EQ(Run({"delete", "HKLM\\Software\\Tessaline", "v"}).status, 0);
  EXPECT_NE(Run({"get", "HKLM\\Software\\Tessaline", "v"}).status, 0);
  EXPECT_EQ(Run({"delete", "HKLM\\Software"}).status, 0);
  // Deleting Software took the Tessaline key below it as well.
  EXPECT_NE(Run({"export", "HKLM\\Software\\Tessaline"}).status, 0);
  Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("export [KEY]"), std::string::npos);
}

TEST_F(RegTool, ValuesAtTheEdgesOfTheProgramsRulesAreTaken) {
  // A display listens on port 5900 plus its number, so 59635 gives 65535, the last port there is,
  // and -5900 gives 0. "updates" and "Screen" show that neither the name nor the text depends on
  // case.
  const std::vector<std::vector<std::string>> sets = {
      {"HKLM\\System\\Display", "Width", "REG_DWORD", "8192"},
      {"HKLM\\System\\Display", "Height", "REG_SZ", "1"},
      {"HKLM\\System\\Display", "Backend", "REG_SZ", "FBDEV"},
      {"HKLM\\System\\Display", "Updates", "REG_SZ", "changed"},
      {"HKLM\\System\\Display", "updates", "REG_SZ", "Screen"},
      {"HKLM\\Software\\Tessaline", "port", "REG_SZ", "59635"},
      {"HKLM\\Software\\Tessaline", "port", "REG_SZ", "-5900"},  // the system chooses
      {"HKLM\\System\\Web", "Port", "REG_DWORD", "65535"},
      {"HKLM\\System\\Web", "Enabled", "REG_SZ", "0"},
      {"HKLM\\System\\Web", "Root", "REG_SZ", "/srv/novnc"},
      // The same names under another key have no rules.
      {"HKLM\\Software\\Other", "port", "REG_SZ", "70000"},
      {"HKCU\\System\\Display", "Width", "REG_DWORD", "0"},
  };
  // Taken as a copy, because the command is put in front of it.
  for (std::vector<std::string> args : sets) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[3]);
    args.insert(args.begin(), "set");
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no instance runs in the test's instance folder
  }
}

TEST_F(RegTool, BadInputIsAClearErrorAndChangesNothing) {
  Fill();
  // The tool's own export is the measure for every case below. Fill runs just once, since sealing
  // the password again would give other bytes.
  const std::string before = Run({"export"}).out;
  // Three sound lines that come before the fault in most of the files. An import that wrote as it
  // read would set "ufreq" from 300 to 1 and make the key New, and the comparison with the first
  // export would show it.
  const std::string good = "[HKEY_LOCAL_MACHINE\\Software\\Tessaline]\n\"ufreq\"=\"1\"\n"
                           "[HKEY_LOCAL_MACHINE\\New]\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "FILE" stands for a file of `content`
    std::string content;
    // Only a part of the error text, enough to tell this refusal from the others.
    const char* message;
  };
  const std::string h = std::string(kHeader) + "\n";
  const std::vector<Case> cases = {
      {"unknown type", {"set", "HKLM\\Software\\Tessaline", "ufreq", "REG_TEXT", "1"}, "",
       "unknown TYPE REG_TEXT"},
      {"odd hex", {"set", "HKLM\\Software\\Tessaline", "ufreq", "REG_BINARY", "abc"}, "",
       "odd number of hex digits"},
      {"bad hex", {"set", "HKLM\\Software\\Tessaline", "ufreq", "REG_BINARY", "0g"}, "",
       "bad hex byte"},
      {"dword too big", {"set", "HKLM\\Software\\Tessaline", "x", "REG_DWORD", "4294967296"},
       "", "must be a number"},
      {"unknown root", {"set", "HKEY_USERS\\x", "v", "REG_SZ", "1"}, "", "not a key"},
      {"missing key", {"get", "HKLM\\Software\\Nothing", "ufreq"}, "", "no key"},
      {"missing value", {"get", "HKLM\\Software\\Tessaline", "nothing"}, "", "no value"},
      {"delete missing key", {"delete", "HKLM\\Software\\Nothing"}, "", "no key"},
      {"delete missing value", {"delete", "HKLM\\Software\\Tessaline", "x"}, "", "no value"},
      {"delete a root", {"delete", "HKLM"}, "", "root key"},
      {"export missing key", {"export", "HKLM\\Nothing"}, "", "cannot open"},
      {"missing file", {"import", "/nonexistent/file.reg"}, "", "cannot read"},
      {"no header", {"import", "FILE"}, good, "line 1: not a registry file"},
      {"old header", {"import", "FILE"}, "REGEDIT4\n" + good, "line 1: not a registry file"},
      {"empty file", {"import", "FILE"}, "", "not a registry file"},
      {"odd hex in file", {"import", "FILE"}, h + good + "\"x\"=hex:0\n", "line 5: bad hex"},
      {"wrapped odd hex", {"import", "FILE"}, h + good + "\"x\"=hex:00,\\\n  1\n",
       "line 5: bad hex"},
      {"unknown type in file", {"import", "FILE"}, h + good + "\"x\"=hex(zz):00\n",
       "line 5: hex(N)"},
      {"unknown data", {"import", "FILE"}, h + good + "\"x\"=text\n", "unknown value data"},
      {"missing =", {"import", "FILE"}, h + good + "\"x\" \"y\"\n", "= expected"},
      {"unterminated string", {"import", "FILE"}, h + good + "\"x\"=\"y\n", "closing quote"},
      {"unknown escape", {"import", "FILE"}, h + good + "\"x\"=\"\\n\"\n", "unknown escape"},
      {"value before a key", {"import", "FILE"}, h + "\"x\"=\"y\"\n", "before any [key]"},
      {"unknown root in file", {"import", "FILE"}, h + "[HKEY_USERS\\x]\n", "unknown root"},
      {"unclosed key", {"import", "FILE"}, h + "[HKEY_LOCAL_MACHINE\\x\n", "must end with ]"},
      {"bad dword", {"import", "FILE"}, h + good + "\"x\"=dword:123456789\n", "dword:"},
      {"bad UTF-8", {"import", "FILE"}, h + good + "\"x\"=\"\xC3\"\n", "not UTF-8"},
      // Values the program would refuse at start, refused with its own words.
      {"a width past 8192", {"set", "HKLM\\System\\Display", "Width", "REG_DWORD", "99999"}, "",
       "the registry value HKLM\\System\\Display\\Width holds 99999; it must be a REG_DWORD or "
       "REG_SZ decimal digits from 1 to 8192; nothing was changed"},
      {"a height of text", {"set", "hklm\\system\\display", "height", "REG_SZ", "12px"}, "",
       "the registry value HKLM\\System\\Display\\Height holds \"12px\"; it must be"},
      {"an unknown device", {"set", "HKLM\\System\\Display", "Backend", "REG_SZ", "vnc"}, "",
       "the registry value HKLM\\System\\Display\\Backend holds \"vnc\"; it must be REG_SZ text"},
      {"an unknown update mode", {"set", "HKLM\\System\\Display", "Updates", "REG_SZ", "tiles"},
       "",
       "the registry value HKLM\\System\\Display\\Updates holds \"tiles\"; it must be REG_SZ "
       "text \"screen\" or \"changed\"; nothing was changed"},
      {"an update mode as a number",
       {"set", "HKLM\\System\\Display", "Updates", "REG_DWORD", "1"}, "",
       "the registry value HKLM\\System\\Display\\Updates holds a REG_DWORD; it must be"},
      {"a display past port 65535", {"set", "HKLM\\Software\\Tessaline", "port", "REG_SZ", "70000"},
       "",
       "\"port\" holds 70000: display 70000 would listen on port 75900, which is no TCP port: the "
       "display number must be from -5899 to 59635"},
      {"a web port past 65535", {"set", "HKLM\\System\\Web", "Port", "REG_DWORD", "65536"}, "",
       "the registry value HKLM\\System\\Web\\Port is not valid; it must be a REG_DWORD or "
       "REG_SZ decimal digits from 1 to 65535; nothing was changed"},
      {"a web root that is no absolute folder",
       {"set", "hklm\\system\\web", "root", "REG_SZ", "novnc"}, "",
       "the registry value HKLM\\System\\Web\\Root is not valid; it must be a REG_SZ absolute "
       "folder"},
      {"a bad value in a file", {"import", "FILE"},
       h + good + "[HKEY_LOCAL_MACHINE\\System\\Display]\n\"Width\"=dword:00000000\n",
       "bad.reg: the registry value HKLM\\System\\Display\\Width holds 0; it must be"},
      {"no command", {}, "", "usage"},
      {"unknown command", {"list"}, "", "unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    // The arguments are a copy, so the placeholder can be replaced by the path while the table
    // stays as it is.
    for (std::string& a : args) {
      if (a == "FILE") {
        a = folder + "/bad.reg";
        WriteAll(a, c.content);
      }
    }
    Result r = Run(args);
    EXPECT_NE(r.status, 0);
    // The status alone would not do: a tool that could not be started ends with 127, which is not
    // 0 either.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Compared after each case with the state before the first, so the first case that changes the
    // hive is named by its trace.
    EXPECT_EQ(Run({"export"}).out, before);
  }
}

}  // namespace
