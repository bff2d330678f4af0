#include "platform/ShownText.h"

namespace djvp {

QString ShownText(const QString& text) {
  if (text.size() <= kShownTextLength) return text;
  qsizetype n = kShownTextLength;
  if (text.at(n - 1).isHighSurrogate()) --n;
  return text.left(n);
}

}  // namespace djvp
