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
// first half of a surrogate pair); the text itself (shared, not copied)
// when it is no longer.
QString ShownText(const QString& text, qsizetype most = kShownTextLength);

}  // namespace djvp
