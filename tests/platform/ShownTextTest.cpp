// The whole text a box of text stands for when it shows the first part of a
// longer one: the user's change to the shown part, the rest after it as it
// was, and the given part's own characters wherever the user changed
// nothing.
#include "platform/ShownText.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using djvp::ShownPart;
using djvp::WholeText;

TEST(ShownText, WholeTextIsTheUsersChangeToTheShownPartWithTheRestAfterIt) {
  const QString rest = QStringLiteral(" and the rest, unseen\r\n");
  const QString nbsp(QChar::Nbsp);
  const struct {
    const char* what;
    ShownPart part;
    QString box;
    QString whole;
  } cases[] = {
      {"nothing changed", {"abc", "abc", rest}, "abc", "abc" + rest},
      {"typed at the start", {"abc", "abc", rest}, "Xabc", "Xabc" + rest},
      {"typed at the end of the part", {"abc", "abc", rest}, "abcX", "abcX" + rest},
      {"the part's end deleted", {"abc", "abc", rest}, "ab", "ab" + rest},
      {"the whole part deleted", {"abc", "abc", rest}, "", rest},
      {"no rest", {"abc", "abc", ""}, "aXc", "aXc"},
      {"a box given nothing yet", {}, "typed", "typed"},
      // A box of lines holds CR LF as "\n", a no-break space as a blank:
      // what the user left alone keeps the given characters.
      {"CR LF, nothing changed", {"a\r\nb\r\nc", "a\nb\nc", rest}, "a\nb\nc", "a\r\nb\r\nc" + rest},
      {"CR LF, typed at the start", {"a\r\nb\r\nc", "a\nb\nc", rest}, "Xa\nb\nc", "Xa\r\nb\r\nc" + rest},
      {"CR LF, a line changed", {"a\r\nb\r\nc", "a\nb\nc", rest}, "a\nB\nc", "a\r\nB\r\nc" + rest},
      {"CR LF, a line added", {"a\r\nb", "a\nb", rest}, "a\nnew\nb", "a\r\nnew\nb" + rest},
      {"CR alone and separators", {"a\rb\u2028c\u2029d", "a\nb\nc\nd", ""}, "a\nb\nc\nd!", "a\rb\u2028c\u2029d!"},
      {"a no-break space", {"a" + nbsp + "b", "a b", rest}, "Xa b", "Xa" + nbsp + "b" + rest},
      {"the part's end deleted after CR LF", {"a\r\nb", "a\nb", rest}, "a\n", "a\r\n" + rest},
      // What the box held cannot be traced to the part: the box's text
      // stands as it is, the rest after it all the same.
      {"a box that changed the part otherwise", {"abc", "xyz", rest}, "xyzQ", "xyzQ" + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WholeText(c.part, c.box), c.whole);
  }
}

TEST(ShownText, PartOfALongTextIsItsShownTextAndTheRest) {
  const QString text = QString(10, QLatin1Char('a')) + QStringLiteral("\r\nb");
  const ShownPart part = djvp::PartOf(text, 11);  // the cut would leave the LF out
  EXPECT_EQ(part.given, QString(10, QLatin1Char('a')));
  EXPECT_EQ(part.held, part.given);
  EXPECT_EQ(part.rest, QStringLiteral("\r\nb"));
  const ShownPart whole = djvp::PartOf(QStringLiteral("short"), 11);
  EXPECT_EQ(whole.given, "short");
  EXPECT_TRUE(whole.rest.isEmpty());
}

}  // namespace
