#include "playlists/Tags.h"

#include "sonavex/Dispids.h"
#include "ui/TrackColumns.h"

#include <cmath>

namespace playlists {

namespace {

using automation::Variant;

double AsDouble(const Variant& v) {
  switch (v.type()) {
    case AUTO_VT_R4: return std::isfinite(v.r4()) ? static_cast<double>(v.r4()) : 0.0;
    case AUTO_VT_I2: return v.i2();
    case AUTO_VT_I4: return v.i4();
    default: return 0.0;
  }
}

// A text answer made into the program's text straight from the automation
// string: one copy of a text of megabytes, not two.
QString TextOf(const Variant& v) {
  const std::u16string_view text = v.text();
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// A text answer as a track row's cell shows it.
QString RowTextOf(const Variant& v) {
  const std::u16string_view text = v.text();
  if (text.find(u'\0') == std::u16string_view::npos) return TextOf(v);
  // The cell's text is written once, from the automation string read in
  // place (not copied first).
  const QString inPlace =
      QString::fromRawData(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
  return djvp::ui::RowValues(inPlace);
}

}  // namespace

int16_t Tags::Analyze(const QString& path) const {
  if (!c_) return kFormatNone;
  return static_cast<int16_t>(c_.Call(SX_AUDIOAnalyzeFile, {Variant::Str(path.toStdU16String())}).whole());
}

QString Tags::Text(int32_t dispid) const { return TextOf(c_.Get(dispid)); }

QString Tags::RowText(int32_t dispid) const { return RowTextOf(c_.Get(dispid)); }

QString Tags::TextAt(int32_t dispid, int16_t index) const { return TextOf(c_.Call(dispid, {Variant::I2(index)})); }

QString Tags::RowTextAt(int32_t dispid, int16_t index) const {
  return RowTextOf(c_.Call(dispid, {Variant::I2(index)}));
}

int32_t Tags::Int(int32_t dispid) const { return c_.Call(dispid).whole(); }

double Tags::Real(int32_t dispid) const { return AsDouble(c_.Call(dispid)); }

bool Tags::Boolean(int32_t dispid) const { return c_.Call(dispid).whole() != 0; }

}  // namespace playlists
