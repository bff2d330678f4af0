#include "tageditor/TextRules.h"

#include "ui/TrackColumns.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tageditor {

namespace {

// The line end the text uses first; "" when it has none.
QString FirstLineEnd(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\r'))
      return (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ? QStringLiteral("\r\n") : QStringLiteral("\r");
    if (text[i] == QLatin1Char('\n')) return QStringLiteral("\n");
  }
  return {};
}

bool ToInt16(double v, int16_t* out) {
  if (!std::isfinite(v)) return false;
  const double r = std::nearbyint(v);  // a half goes to the even neighbour
  if (r < -32768.0 || r > 32767.0) return false;
  *out = static_cast<int16_t>(r);
  return true;
}

}  // namespace

QString WithLineEndsOf(const QString& typed, const QString& loaded) {
  const QString end = FirstLineEnd(loaded);
  if (end.isEmpty() || end == QLatin1String("\n")) return typed;
  // Only the stretch the user changed: the longest start and end the typed
  // text shares with the loaded one stay as they are (a loaded text's own
  // bare line feeds too), but for the halves of a CR LF whose other half
  // lies in the stretch.
  const qsizetype most = std::min(typed.size(), loaded.size());
  qsizetype start = 0;
  while (start < most && typed[start] == loaded[start]) ++start;
  if (start > 0 && typed[start - 1] == QLatin1Char('\r')) --start;
  qsizetype tail = 0;
  while (tail < most - start && typed[typed.size() - 1 - tail] == loaded[loaded.size() - 1 - tail]) ++tail;
  if (tail > 0 && typed[typed.size() - tail] == QLatin1Char('\n') && loaded.size() - tail > 0 &&
      loaded[loaded.size() - tail - 1] == QLatin1Char('\r'))
    --tail;
  if (start + tail == typed.size()) return typed;
  QString out;
  out.reserve(typed.size() + typed.count(QLatin1Char('\n')));
  out += QStringView(typed).first(start);
  const qsizetype stop = typed.size() - tail;
  for (qsizetype i = start; i < stop; ++i) {
    const QChar c = typed[i];
    if (c == QLatin1Char('\r')) {
      // A line end the text already has stays as it is.
      out += c;
      if (i + 1 < stop && typed[i + 1] == QLatin1Char('\n')) out += typed[++i];
    } else if (c == QLatin1Char('\n')) {
      out += end;
    } else {
      out += c;
    }
  }
  out += QStringView(typed).sliced(stop);
  return out;
}

namespace {

constexpr QChar kValueEnd = QChar(0);

// The values of a box joined by the separator: one pass over the text that
// copies each value's characters once, so that a box of millions of values
// costs no string of its own for each.
QString JoinedValues(const QString& boxText, QStringView separator) {
  if (!boxText.contains(QLatin1Char(';'))) return boxText;
  QString out;
  out.reserve(boxText.size());
  // The separator goes in front of the next value's first character, so
  // that empty values leave none behind.
  bool inValue = false, separate = false;
  auto put = [&](QChar c) {
    if (separate) out += separator;
    separate = false;
    inValue = true;
    out += c;
  };
  for (qsizetype i = 0; i < boxText.size(); ++i) {
    const QChar c = boxText[i];
    const QChar next = i + 1 < boxText.size() ? boxText[i + 1] : QChar();
    if (c == QLatin1Char('\\') && (next == QLatin1Char(';') || next == QLatin1Char('\\'))) {
      put(next);
      ++i;
    } else if (c == QLatin1Char(';')) {
      separate = separate || inValue;
      inValue = false;
      if (next == QLatin1Char(' ')) ++i;
    } else {
      put(c);
    }
  }
  return out;
}

}  // namespace

QString ValuesForBox(const QString& tagText) {
  // Whether the text holds more than one value.
  int values = 0;
  bool inValue = false;
  for (const QChar c : tagText) {
    if (c == kValueEnd) {
      inValue = false;
    } else if (!inValue) {
      inValue = true;
      if (++values > 1) break;
    }
  }
  if (values <= 1 && !tagText.contains(QLatin1Char(';'))) return QString(tagText).remove(kValueEnd);
  // The values escaped and put apart in one walk over the text, made twice:
  // once to count the box's characters, once to write them into a text of
  // that size (a text of a million values costs no string for each, and no
  // character appended on its own).
  auto walk = [&tagText](auto&& put) {
    bool first = true, inValue = false;
    for (const QChar c : tagText) {
      if (c == kValueEnd) {
        inValue = false;
        continue;
      }
      if (!inValue && !first) {
        put(QLatin1Char(';'));
        put(QLatin1Char(' '));
      }
      first = false;
      inValue = true;
      if (c == QLatin1Char('\\') || c == QLatin1Char(';')) put(QLatin1Char('\\'));
      put(c);
    }
  };
  qsizetype length = 0;
  walk([&length](QChar) { ++length; });
  QString box(length, Qt::Uninitialized);
  QChar* out = box.data();
  walk([&out](QChar c) { *out++ = c; });
  return box;
}

QStringList ValuesFromBox(const QString& boxText) { return ValuesForTag(boxText).split(kValueEnd, Qt::SkipEmptyParts); }

QString ValuesForTag(const QString& boxText) { return JoinedValues(boxText, QStringView(&kValueEnd, 1)); }

QString ValuesForRow(const QString& boxText) { return JoinedValues(boxText, u"; "); }

QString UrlForTag(const QString& url) {
  QString out;
  out.reserve(url.size());
  for (qsizetype i = 0; i < url.size(); ++i) {
    const QChar c = url[i];
    if (c.unicode() <= 0xFF) {
      out += c;
      continue;
    }
    // A surrogate pair is one character.
    qsizetype n = 1;
    if (c.isHighSurrogate() && i + 1 < url.size() && url[i + 1].isLowSurrogate()) n = 2;
    const QByteArray bytes = url.mid(i, n).toUtf8();
    for (const char b : bytes) out += QStringLiteral("%%1").arg(static_cast<uint8_t>(b), 2, 16, QLatin1Char('0')).toUpper();
    i += n - 1;
  }
  return out;
}

int16_t ItemNumber(const QString& text) {
  static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+))"));
  const QRegularExpressionMatch m = leading.match(text);
  if (!m.hasMatch()) return 0;
  int16_t n = 0;
  return ToInt16(m.captured(1).toDouble(), &n) ? n : 0;
}

bool ParseInt16(const QString& text, int16_t* value) {
  const auto number = djvp::ui::ParseNumber(text);
  int16_t n = 0;
  if (!number || !ToInt16(*number, &n)) return false;
  if (value) *value = n;
  return true;
}

}  // namespace tageditor
