#include "platform/ShownText.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace djvp {

QString ShownText(const QString& text, qsizetype most) {
  if (text.size() <= most) return text;
  qsizetype n = most;
  // A character of two halves, and a line end of two, stay whole on the
  // side of the rest.
  if (text.at(n - 1).isHighSurrogate() || (text.at(n - 1) == QLatin1Char('\r') && text.at(n) == QLatin1Char('\n'))) --n;
  return text.left(n);
}

ShownPart PartOf(const QString& text, qsizetype most) {
  ShownPart part;
  part.given = ShownText(text, most);
  part.held = part.given;
  part.text = text;
  return part;
}

namespace {

// Where two places of `held` (`a` <= `b`) lie in `given`, walking both
// texts together: a box gives a CR LF, a CR, a line or paragraph separator
// as "\n" and a no-break space as a blank. Nothing where `held` is not
// `given` so changed.
std::optional<std::pair<qsizetype, qsizetype>> PlacesIn(QStringView given, QStringView held, qsizetype a, qsizetype b) {
  qsizetype i = 0, atA = 0, atB = 0;
  for (qsizetype j = 0;; ++j) {
    if (j == a) atA = i;
    if (j == b) atB = i;
    if (j == held.size()) break;
    if (i >= given.size()) return std::nullopt;
    const QChar g = given[i], h = held[j];
    if (g == h) {
      ++i;
    } else if (h == QLatin1Char('\n') && g == QLatin1Char('\r')) {
      i += i + 1 < given.size() && given[i + 1] == QLatin1Char('\n') ? 2 : 1;
    } else if ((h == QLatin1Char('\n') && (g == QChar::LineSeparator || g == QChar::ParagraphSeparator)) ||
               (h == QLatin1Char(' ') && g == QChar::Nbsp)) {
      ++i;
    } else {
      return std::nullopt;
    }
  }
  if (i != given.size()) return std::nullopt;
  return std::make_pair(atA, atB);
}

// The whole text a box's text stands for, in four pieces one after the
// other: the given part's characters before the user's change, the change,
// the given part's characters after it, and the rest.
struct Pieces {
  QStringView head, typed, tail, rest;
};

Pieces PiecesOf(const ShownPart& part, QStringView now) {
  const QStringView given(part.given), held(part.held);
  if (given == held) return {{}, now, {}, part.rest()};
  // The longest start and end the box's text shares with what it held.
  const qsizetype most = std::min(held.size(), now.size());
  qsizetype start = 0;
  while (start < most && held[start] == now[start]) ++start;
  qsizetype end = 0;
  while (end < most - start && held[held.size() - 1 - end] == now[now.size() - 1 - end]) ++end;
  const auto places = PlacesIn(given, held, start, held.size() - end);
  // What the box held cannot be traced to the part: the box's text stands.
  if (!places) return {{}, now, {}, part.rest()};
  return {given.first(places->first), now.sliced(start, now.size() - start - end), given.sliced(places->second),
          part.rest()};
}

}  // namespace

QString WholeText(const ShownPart& part, const QString& boxText, QString&& reuse) {
  const Pieces p = PiecesOf(part, boxText);
  QString whole = std::move(reuse);
  whole.resize(0);
  whole.reserve(p.head.size() + p.typed.size() + p.tail.size() + p.rest.size());
  whole.append(p.head).append(p.typed).append(p.tail).append(p.rest);
  return whole;
}

bool StandsFor(const ShownPart& part, const QString& boxText, const QString& whole) {
  const Pieces p = PiecesOf(part, boxText);
  if (whole.size() != p.head.size() + p.typed.size() + p.tail.size() + p.rest.size()) return false;
  qsizetype at = 0;
  for (const QStringView piece : {p.head, p.typed, p.tail, p.rest}) {
    if (QStringView(whole).sliced(at, piece.size()) != piece) return false;
    at += piece.size();
  }
  return true;
}

}  // namespace djvp
