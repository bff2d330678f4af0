#include "platform/ShownText.h"

#include <algorithm>
#include <optional>
#include <vector>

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
  if (part.given.size() < text.size()) part.rest = text.sliced(part.given.size());
  return part;
}

namespace {

// Where each place of `held` lies in `given`: the places of the characters
// of `held` and its end, walking both texts together. A box gives a CR LF,
// a CR, a line or paragraph separator as "\n" and a no-break space as a
// blank; nullopt where `held` is not `given` so changed.
std::optional<std::vector<qsizetype>> PlacesIn(QStringView given, QStringView held) {
  std::vector<qsizetype> at;
  at.reserve(static_cast<size_t>(held.size()) + 1);
  qsizetype i = 0;
  for (qsizetype j = 0; j < held.size(); ++j) {
    if (i >= given.size()) return std::nullopt;
    at.push_back(i);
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
  at.push_back(i);
  return at;
}

}  // namespace

QString WholeText(const ShownPart& part, const QString& boxText) {
  const QStringView held(part.held), now(boxText);
  // The longest start and end the box's text shares with what it held.
  const qsizetype most = std::min(held.size(), now.size());
  qsizetype start = 0;
  while (start < most && held[start] == now[start]) ++start;
  qsizetype end = 0;
  while (end < most - start && held[held.size() - 1 - end] == now[now.size() - 1 - end]) ++end;
  QString whole;
  const auto at = part.given == part.held ? std::nullopt : PlacesIn(part.given, held);
  if (part.given == part.held || !at) {
    // The box held its part as given (or as nothing it can be traced to):
    // the box's text stands as it is.
    whole.reserve(now.size() + part.rest.size());
    whole += now;
  } else {
    const qsizetype from = (*at)[static_cast<size_t>(start)];
    const qsizetype to = (*at)[static_cast<size_t>(held.size() - end)];
    whole.reserve(from + (now.size() - start - end) + (part.given.size() - to) + part.rest.size());
    whole += QStringView(part.given).first(from);
    whole += now.sliced(start, now.size() - start - end);
    whole += QStringView(part.given).sliced(to);
  }
  whole += part.rest;
  return whole;
}

}  // namespace djvp
