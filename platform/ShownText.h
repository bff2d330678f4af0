// What a widget is given of a text: its first characters, as many as any
// widget of the program can show. A tag may hold a value of megabytes (an
// artist of two million one-letter values); Qt lays out and elides the whole
// of a text each time it paints it, which would hold the window for
// seconds. Every place that hands a text to a widget (the grid's cells, the
// bindings of the controls, the scrolling titles) gives it this prefix; the
// value itself stays whole where it is kept, so that a save writes it whole.
#pragma once

#include <QString>

namespace djvp {

// The most characters of a text a widget is given: more than a line of any
// screen shows.
inline constexpr qsizetype kShownTextLength = 8192;

// The most a box of several lines is given (the tag editor's lyrics and
// comments): more than the lyrics of the longest song, so that changing a
// line of honest lyrics saves them whole. A box of lines lays out only the
// lines it shows, so this much costs it milliseconds.
inline constexpr qsizetype kShownLinesLength = 65536;

// The text's first `most` characters (one fewer where the last would be the
// first half of a surrogate pair, or a CR whose LF would be left out); the
// text itself (shared, not copied) when it is no longer.
QString ShownText(const QString& text, qsizetype most = kShownTextLength);

// A text that a box of text shows: the part the box was given (ShownText),
// what the box held right after (a box of lines gives every line end as
// "\n", a no-break space as a blank) and the whole text (shared, not
// copied), whose rest after the given part the box does not show.
struct ShownPart {
  QString given;
  QString held;
  QString text;
  QStringView rest() const { return QStringView(text).sliced(given.size()); }
};
// The part of the text a box is given, and the rest.
ShownPart PartOf(const QString& text, qsizetype most);

// The whole text that a box now holding `boxText` stands for: what the user
// changed in the shown part, with the rest after it as it was. The user's
// change is the stretch between the longest start and end the box's text
// shares with what the box held when given its part; everything outside it
// is the given part's own characters (its CR LF line ends, say), so that a
// text typed and taken back is the text given, character for character.
// Where the box's text cannot be traced back to the given part, it stands
// as the box holds it, and the rest follows it all the same: the rest is
// never dropped.
// `reuse` (a text no longer needed) lends its room when no other text
// shares it, so that a text of megabytes made anew at every keystroke is
// written into memory already at hand.
QString WholeText(const ShownPart& part, const QString& boxText, QString&& reuse = QString());
// Whether `whole` is that text, found without making it (a box's text is
// compared with its control's at every change of the control).
bool StandsFor(const ShownPart& part, const QString& boxText, const QString& whole);

}  // namespace djvp
