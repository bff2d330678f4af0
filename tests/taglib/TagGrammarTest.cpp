// WMA, APE and MP4 tags generated from each format's own grammar, wider
// than what the usual writers make, against mutagen. tag_grammar.py makes
// seeded files with mutagen (and, for what mutagen does not write, by hand):
//   WMA  attributes of every value type (string, byte array, switch, 16-,
//        32- and 64-bit numbers, GUID) in the extended content description,
//        the Metadata and the Metadata Library objects;
//   APE  version 1000 and 2000 tags with text, list, binary, link and
//        read-only items under keys spelt in any case;
//   MP4  text, number, switch and cover items, free-form ones, several data
//        atoms, every atom on the way to the items in the 32- or 64-bit size
//        form, the movie atom of size 0.
// What the library reads must be what mutagen reads. For WMA and APE one
// field is then changed and saved: mutagen's reading of every other value
// (pictures and binary items by their bytes) stays as it was, the changed
// one reads as set (a number in the type its name had), and the audio bytes
// are untouched. MP4 files are read only.
//
// The test command makes DJVP_GRAMMAR_FILES files per kind (default 10;
// 200 with FUZZ_LONG set) from seed DJVP_GRAMMAR_SEED (default 1). A failing
// file is named by kind, seed and number; tag_grammar.py make with the same
// seed remakes it.
#include "APETag.h"
#include "MP4.h"
#include "Module.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "WMA.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace sonavex;

namespace {

using Bytes = std::vector<unsigned char>;

int Files() {
  if (const char* n = std::getenv("DJVP_GRAMMAR_FILES")) return std::max(1, std::atoi(n));
  return std::getenv("FUZZ_LONG") ? 200 : 10;
}
int Seed() {
  const char* s = std::getenv("DJVP_GRAMMAR_SEED");
  return s ? std::atoi(s) : 1;
}

std::string Script() { return std::string(DJVP_TEST_SOURCE_DIR) + "/tests/taglib/tag_grammar.py"; }

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t end = s.find(sep, at);
    parts.push_back(s.substr(at, end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

// A field's values as the library holds them: U+0000 between values.
std::u16string Values(const std::string& utf8) {
  std::u16string v = FromUtf8(utf8);
  for (auto& c : v)
    if (c == u'\x1f') c = u'\0';
  return v;
}

// What tag_grammar.py expects of one file.
struct Expect {
  std::vector<std::pair<int, std::u16string>> fields;
  std::vector<std::string> pictures;
  int change = -1;
  std::u16string value;
  std::multiset<std::string> after;
  long head = 0, tail = 0;
};

Expect ReadExpect(const std::string& path) {
  Expect e;
  std::ifstream in(path + ".expect");
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    const std::string kind = line.substr(0, tab), rest = line.substr(tab + 1);
    if (kind == "A") {
      e.after.insert(rest);
      continue;
    }
    const auto parts = Split(rest, '\t');
    if (kind == "F") e.fields.emplace_back(std::stoi(parts[0]), Values(parts[1]));
    if (kind == "P") e.pictures.push_back(parts[0]);
    if (kind == "C") {
      e.change = std::stoi(parts[0]);
      e.value = Values(parts[1]);
    }
    if (kind == "K") {
      e.head = std::stol(parts[0]);
      e.tail = std::stol(parts[1]);
    }
  }
  return e;
}

// Makes the files of a kind; their paths.
std::vector<std::string> Make(const TempDir& dir, const std::string& kind, const std::string& ext) {
  int status = -1;
  const std::string out = RunCommand("/usr/bin/python3 " + Script() + " make " + kind + " " + std::to_string(Seed()) +
                                         " " + std::to_string(Files()) + " " + DJVP_TEST_FIXTURES + " '" +
                                         dir.file("") + "' 2>&1",
                                     &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> paths;
  for (int i = 0; i < Files(); ++i) paths.push_back(dir.file(kind + "_" + std::to_string(i) + ext));
  std::printf("[ grammar ] %d %s files, seed %d\n", Files(), kind.c_str(), Seed());
  return paths;
}

// mutagen's reading of each file, as the A lines of its expectation.
std::map<std::string, std::multiset<std::string>> Dump(const std::string& kind, const std::vector<std::string>& paths) {
  std::string command = "/usr/bin/python3 " + Script() + " dump " + kind;
  for (const auto& p : paths) command += " '" + p + "'";
  int status = -1;
  const std::string out = RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::multiset<std::string>> dumps;
  std::multiset<std::string>* current = nullptr;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0)
      current = &dumps[line.substr(3)];
    else if (current && line.rfind("A\t", 0) == 0)
      current->insert(line.substr(2));
  }
  return dumps;
}

std::string Show(const std::multiset<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return from + n <= b.size() ? Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n))
                              : Bytes{};
}

// The bytes behind an ASF header (the data object and what follows it).
Bytes BehindAsfHeader(const Bytes& file) {
  if (file.size() < 30) return {};
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = size << 8 | file[16 + static_cast<size_t>(i)];
  return size <= file.size() ? Slice(file, size, file.size() - size) : Bytes{};
}

std::string Hex(const CByteBuffer& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < b.GetLength(); ++i) {
    s += digits[b.GetData()[i] >> 4];
    s += digits[b.GetData()[i] & 15];
  }
  return s;
}

}  // namespace

TEST(TagGrammar, WmaAttributesOfEveryTypeInEveryObject) {
  TempDir dir;
  const auto paths = Make(dir, "wma", ".wma");
  std::map<std::string, Bytes> audio;
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const Expect e = ReadExpect(path);
    const Bytes before = TempDir::Read(path);
    audio[path] = BehindAsfHeader(before);
    ASSERT_FALSE(audio[path].empty());
    CWMA wma;
    wma.State().fileSize = static_cast<int32_t>(before.size());
    TagFile f;
    ASSERT_TRUE(f.Open(path, TagFile::Mode::Read));
    ASSERT_TRUE(wma.Read(f));
    f.Close();
    for (const auto& [field, value] : e.fields) EXPECT_EQ(wma.GetField(field), value) << "field " << field;
    wma.SetField(e.change, e.value);
    ASSERT_TRUE(wma.SaveChangesToFile(FromUtf8(path))) << wma.State().lastError;

    // Read back by the library: the changed field as set, the others as they were.
    CWMA again;
    ASSERT_TRUE(f.Open(path, TagFile::Mode::Read));
    ASSERT_TRUE(again.Read(f));
    for (const auto& [field, value] : e.fields)
      EXPECT_EQ(again.GetField(field), field == e.change ? e.value : value) << "field " << field;
  }
  const auto dumps = Dump("wma", paths);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const Expect e = ReadExpect(path);
    EXPECT_EQ(dumps.at(path), e.after) << "mutagen reads\n" << Show(dumps.at(path)) << "expected\n" << Show(e.after);
    EXPECT_EQ(BehindAsfHeader(TempDir::Read(path)), audio[path]);
  }
}

TEST(TagGrammar, ApeItemsOfEveryKindInBothVersions) {
  for (const char* kind : {"ape1", "ape2"}) {
    TempDir dir;
    const auto paths = Make(dir, kind, ".mp3");
    std::map<std::string, Bytes> before;
    for (const auto& path : paths) {
      SCOPED_TRACE(path);
      const Expect e = ReadExpect(path);
      before[path] = TempDir::Read(path);
      CAPETag ape;
      TagFile f;
      ASSERT_TRUE(f.Open(path, TagFile::Mode::Read));
      ASSERT_TRUE(ape.Read(f));
      f.Close();
      for (const auto& [field, value] : e.fields) EXPECT_EQ(ape.m_strValues[field], value) << "field " << field;
      ape.m_strValues[e.change] = e.value;
      ASSERT_TRUE(ape.SaveToFile(FromUtf8(path))) << ape.State().lastError;

      CAPETag again;
      ASSERT_TRUE(f.Open(path, TagFile::Mode::Read));
      ASSERT_TRUE(again.Read(f));
      EXPECT_EQ(again.GetVersion(), u"2000");
      for (const auto& [field, value] : e.fields)
        EXPECT_EQ(again.m_strValues[field], field == e.change ? e.value : value) << "field " << field;
    }
    const auto dumps = Dump("ape", paths);
    for (const auto& path : paths) {
      SCOPED_TRACE(path);
      const Expect e = ReadExpect(path);
      EXPECT_EQ(dumps.at(path), e.after) << "mutagen reads\n" << Show(dumps.at(path)) << "expected\n" << Show(e.after);
      // The audio in front of the tag and the ID3v1 tag behind it.
      const Bytes now = TempDir::Read(path),& old = before[path];
      const size_t head = static_cast<size_t>(e.head), tail = static_cast<size_t>(e.tail);
      EXPECT_EQ(Slice(now, 0, head), Slice(old, 0, head));
      ASSERT_GE(now.size(), head + tail);
      EXPECT_EQ(Slice(now, now.size() - tail, tail), Slice(old, old.size() - tail, tail));
    }
  }
}

TEST(TagGrammar, Mp4ItemsInBothSizeForms) {
  TempDir dir;
  const auto paths = Make(dir, "mp4", ".m4a");
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const Expect e = ReadExpect(path);
    CMP4 mp4;
    mp4.State().fileSize = static_cast<int32_t>(std::filesystem::file_size(path));
    TagFile f;
    ASSERT_TRUE(f.Open(path, TagFile::Mode::Read));
    ASSERT_TRUE(mp4.Read(f));
    EXPECT_TRUE(mp4.IsValid());
    for (const auto& [slot, value] : e.fields) EXPECT_EQ(mp4.GetField(slot), value) << "slot " << slot;
    ASSERT_EQ(mp4.GetPictureCount(), static_cast<int32_t>(e.pictures.size()));
    for (size_t i = 0; i < e.pictures.size(); ++i) EXPECT_EQ(Hex(mp4.Picture(static_cast<int>(i))), e.pictures[i]);
  }
}
