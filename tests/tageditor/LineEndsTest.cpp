// A box of several lines hands back its line ends as bare line feeds; the
// save gives what the user typed there the line ends of the text the box was
// loaded with, and leaves what the user did not change as it was.
#include "tageditor/TextRules.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

TEST(LineEnds, WhatTheUserTypedTakesTheLoadedTextsLineEndsAndTheRestStays) {
  const QString markers = QStringLiteral("BPM\r\n128.0\r\nPEA\r\n95.3");
  // A comment of the program's marker lines, then lines another tagger
  // wrote with bare line feeds.
  const QString mixed = markers + QStringLiteral("\r\nfirst line\nsecond line\nthird line");
  const struct {
    const char* what;
    QString typed, loaded, saved;
  } cases[] = {
      {"all typed anew", "BPM\n97.0\nPEA\n91.0", markers, "BPM\r\n97.0\r\nPEA\r\n91.0"},
      {"a line added at the end", markers + "\nSMP\n01.00 sec", markers, markers + "\r\nSMP\r\n01.00 sec"},
      {"nothing changed", mixed, mixed, mixed},
      {"a character typed at the start", "X" + mixed, mixed, "X" + mixed},
      {"a line typed at the start", "new\n" + mixed, mixed, "new\r\n" + mixed},
      {"a line typed amid lines of bare line feeds", markers + "\r\nfirst line\nnew\nsecond line\nthird line", mixed,
       markers + "\r\nfirst line\nnew\r\nsecond line\nthird line"},
      {"a word typed amid lines of bare line feeds", markers + "\r\nfirst line\nsecond word line\nthird line", mixed,
       markers + "\r\nfirst line\nsecond word line\nthird line"},
      {"a CR LF given back as a bare line feed", "BPM\n128.0\r\nPEA\r\n95.3", markers, markers},
      {"the line before a CR LF replaced", "BPM\n128.0\r\nPEA\r\n95.3x", markers, "BPM\r\n128.0\r\nPEA\r\n95.3x"},
      {"a value retyped before its CR LF", "BPM\r\n129\n" + mixed.sliced(12), mixed, "BPM\r\n129\r\n" + mixed.sliced(12)},
      {"a text without line ends loaded", "a\nb", "ab", "a\nb"},
      {"a text of bare line feeds loaded", "a\nb\nc", "a\nc", "a\nb\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tageditor::WithLineEndsOf(c.typed, c.loaded), c.saved);
  }
}

}  // namespace
