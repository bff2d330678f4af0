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

// A part given `given` of a text whose rest is `rest`, the box holding `held`.
ShownPart Part(const QString& given, const QString& held, const QString& rest) { return {given, held, given + rest}; }

TEST(ShownText, WholeTextIsTheUsersChangeToTheShownPartWithTheRestAfterIt) {
  const QString rest = QStringLiteral(" and the rest, unseen\r\n");
  const QString nbsp(QChar::Nbsp);
  const struct {
    const char* what;
    ShownPart part;
    QString box;
    QString whole;
  } cases[] = {
      {"nothing changed", Part("abc", "abc", rest), "abc", "abc" + rest},
      {"typed at the start", Part("abc", "abc", rest), "Xabc", "Xabc" + rest},
      {"typed at the end of the part", Part("abc", "abc", rest), "abcX", "abcX" + rest},
      {"the part's end deleted", Part("abc", "abc", rest), "ab", "ab" + rest},
      {"the whole part deleted", Part("abc", "abc", rest), "", rest},
      {"no rest", Part("abc", "abc", ""), "aXc", "aXc"},
      {"a box given nothing yet", {}, "typed", "typed"},
      // A box of lines holds CR LF as "\n", a no-break space as a blank:
      // what the user left alone keeps the given characters.
      {"CR LF, nothing changed", Part("a\r\nb\r\nc", "a\nb\nc", rest), "a\nb\nc", "a\r\nb\r\nc" + rest},
      {"CR LF, typed at the start", Part("a\r\nb\r\nc", "a\nb\nc", rest), "Xa\nb\nc", "Xa\r\nb\r\nc" + rest},
      {"CR LF, a line changed", Part("a\r\nb\r\nc", "a\nb\nc", rest), "a\nB\nc", "a\r\nB\r\nc" + rest},
      {"CR LF, a line added", Part("a\r\nb", "a\nb", rest), "a\nnew\nb", "a\r\nnew\nb" + rest},
      {"CR alone and separators", Part("a\rb\u2028c\u2029d", "a\nb\nc\nd", ""), "a\nb\nc\nd!", "a\rb\u2028c\u2029d!"},
      {"a no-break space", Part("a" + nbsp + "b", "a b", rest), "Xa b", "Xa" + nbsp + "b" + rest},
      {"the part's end deleted after CR LF", Part("a\r\nb", "a\nb", rest), "a\n", "a\r\n" + rest},
      // What the box held cannot be traced to the part: the box's text
      // stands as it is, the rest after it all the same.
      {"a box that changed the part otherwise", Part("abc", "xyz", rest), "xyzQ", "xyzQ" + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WholeText(c.part, c.box), c.whole);
    EXPECT_TRUE(djvp::StandsFor(c.part, c.box, c.whole));
    EXPECT_FALSE(djvp::StandsFor(c.part, c.box, c.whole + "!"));
    EXPECT_FALSE(djvp::StandsFor(c.part, c.box, "!" + c.whole));
  }
}

// A text no longer needed lends its room to the whole text made anew (when
// no other text shares it); one that is shared stays as it is.
TEST(ShownText, WholeTextReusesTheRoomOfATextNoLongerNeeded) {
  const QString text = QString(100, QLatin1Char('a')) + QString(1000, QLatin1Char('b'));
  const ShownPart part = djvp::PartOf(text, 100);
  QString spare = QString(2000, QLatin1Char('z'));
  const QChar* room = spare.constData();
  const QString whole = WholeText(part, QString(100, QLatin1Char('a')) + QLatin1Char('X'), std::move(spare));
  EXPECT_EQ(whole, QString(100, QLatin1Char('a')) + QLatin1Char('X') + QString(1000, QLatin1Char('b')));
  EXPECT_EQ(whole.constData(), room);
  const QString shared = QString(2000, QLatin1Char('z'));
  QString copy = shared;
  EXPECT_EQ(WholeText(part, QStringLiteral("Y"), std::move(copy)), QLatin1Char('Y') + QString(1000, QLatin1Char('b')));
  EXPECT_EQ(shared, QString(2000, QLatin1Char('z')));
}

TEST(ShownText, PartOfALongTextIsItsShownTextAndTheRest) {
  const QString text = QString(10, QLatin1Char('a')) + QStringLiteral("\r\nb");
  const ShownPart part = djvp::PartOf(text, 11);  // the cut would leave the LF out
  EXPECT_EQ(part.given, QString(10, QLatin1Char('a')));
  EXPECT_EQ(part.held, part.given);
  EXPECT_EQ(part.rest(), QStringLiteral("\r\nb"));
  EXPECT_TRUE(part.text.isSharedWith(text)) << "the text is not copied";
  const ShownPart whole = djvp::PartOf(QStringLiteral("short"), 11);
  EXPECT_EQ(whole.given, "short");
  EXPECT_TRUE(whole.rest().isEmpty());
}

}  // namespace
