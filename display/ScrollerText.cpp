/*
 * Maps a title's characters to picture keys of a fixed set and draws the text onto one deck's row
 * of picture cells. ScrollerTick moves the caller's stored position one cell left per call and
 * redraws through ScrollerDrawText, which changes only the cells a character lands on, so cells
 * left from earlier draws keep what they showed.
 */
#include "display/ScrollerText.h"

#include "platform/ShownText.h"

#include <algorithm>

namespace djvp {

QString ScrollerTrailer() { return QString(10, QLatin1Char(' ')); }

QString ScrollerIdleText() { return QStringLiteral("dj VORLAN") + ScrollerTrailer(); }

const QString& ScrollerCharset() {
  // Built once, on the first call, and shared by every lookup after it.
  static const QString set = QStringLiteral(" ':!.-;,()/+*?%&_") + QChar(0x2022) +
                             QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return set;
}

bool IsScrollerChar(QChar c) { return ScrollerCharset().contains(c, Qt::CaseSensitive); }

QChar ScrollerShownChar(QChar c) { return IsScrollerChar(c) ? c : QLatin1Char('_'); }

QString ScrollerPictureKey(QChar c) {
  if (c == QLatin1Char(' ') || !IsScrollerChar(c)) return {};
  // Every character of the set is ASCII but the bullet, whose Windows-1252
  // code is 149.
  const int code = c.unicode() == 0x2022 ? 149 : c.unicode();
  return QStringLiteral("ico") + QString::number(code);
}

namespace {
// A display shows as much of a text as any widget is given.
int ShownLength(const QString& text) { return static_cast<int>(std::min(text.size(), kShownTextLength)); }
}  // namespace

void ScrollerDrawText(const QString& text, int start, int width, const ScrollerCellRow& cells) {
  const int length = ShownLength(text);
  // The last cell touched is never past cell 19, whatever width is given.
  const int last = std::min(width, kScrollerCells - 1);
  // Only the characters that land on cells 0..last are looked at.
  const int first = std::max(0, -start);
  // Example: length 15, start -3, last 19 gives first 3 and end 14, so characters 3..14 land on
  // cells 0..11.
  const int end = std::min(length - 1, last - start);
  for (int k = first; k <= end; ++k) {
    ui::PictureCell* cell = cells[static_cast<size_t>(start + k)];
    if (!cell) continue;
    const QChar c = ScrollerShownChar(text.at(k));
    if (c == QLatin1Char(' ')) {
      cell->setVisible(false);
    } else {
      cell->setKey(ScrollerPictureKey(c));
      cell->setVisible(true);
    }
  }
}

void ScrollerTick(const QString& text, int16_t& position, int16_t width, const ScrollerCellRow& cells) {
  const int length = ShownLength(text);
  int pos = position - 1;
  if (pos >= 1) {
    ScrollerDrawText(text, pos, width, cells);
  } else if (pos > -length) {
    ScrollerDrawText(text, pos, width, cells);
    // Example: length 12, width 20, pos -2: the first copy covers cells 0..9 and the second starts
    // at cell 18, filling cells 18 and 19.
    ScrollerDrawText(text, pos + std::max(length, static_cast<int>(width)), width, cells);
  } else {
    pos = std::max(0, width - length);
    ScrollerDrawText(text, pos, width, cells);
  }
  // The clamp keeps the stored position inside the range of int16_t.
  position = static_cast<int16_t>(std::clamp(pos, -32768, 32767));
}

}  // namespace djvp
