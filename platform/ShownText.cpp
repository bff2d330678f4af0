#include "platform/ShownText.h"

namespace djvp {

QString ShownText(const QString& text, qsizetype most) {
  if (text.size() <= most) return text;
  qsizetype n = most;
  if (text.at(n - 1).isHighSurrogate()) --n;
  return text.left(n);
}

}  // namespace djvp
