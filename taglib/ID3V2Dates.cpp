// The recording time of an ID3v2 tag: the year, date, time and recording
// time members read and write it where the table's version keeps it.
// Version 2.4 has one timestamp frame (TDRC: "2019", "2019-05-01",
// "2019-05-01T10:20:30") and no year, date or time frame; versions 2.3 and
// 2.2 have a year frame (TYER, TYE), a date frame of day and month (TDAT,
// TDA: "0105") and a time frame of hour and minute (TIME, TIM: "1020"), and
// no timestamp. A member writes the version's own frames, and the frames of
// the other kind that a tag holds (other writers put them there, and so did
// earlier saves of this library) are taken into them and go, so that every
// reader finds one recording time. Reading takes the version's own frames,
// and the other kind's where those are missing.
#include "ID3V2Tag.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sonavex {

namespace {

constexpr int32_t kStampId = ID3V2FrameId("TDRC");

// The year, date and time frames of versions 2.3 and 2.2 (a version-2.4 tag
// that holds them has them in the four-character form).
struct DateIds {
  int32_t year, date, time;
};
DateIds DateIdsOf(uint8_t version) {
  if (version == 2) return {ID3V2FrameId("TYE"), ID3V2FrameId("TDA"), ID3V2FrameId("TIM")};
  return {ID3V2FrameId("TYER"), ID3V2FrameId("TDAT"), ID3V2FrameId("TIME")};
}

bool Digits(std::u16string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < u'0' || s[i] > u'9') return false;
  return true;
}
int TwoDigits(std::u16string_view s, size_t at) { return (s[at] - u'0') * 10 + (s[at + 1] - u'0'); }

bool IsYear(std::u16string_view s) { return s.size() == 4 && Digits(s, 0, 4); }
// "0105": the first of May, as a date frame holds it.
bool IsDayMonth(std::u16string_view s) {
  return s.size() == 4 && Digits(s, 0, 4) && TwoDigits(s, 0) >= 1 && TwoDigits(s, 0) <= 31 && TwoDigits(s, 2) >= 1 &&
         TwoDigits(s, 2) <= 12;
}
// "1020": twenty past ten, as a time frame holds it.
bool IsHourMinute(std::u16string_view s) {
  return s.size() == 4 && Digits(s, 0, 4) && TwoDigits(s, 0) <= 23 && TwoDigits(s, 2) <= 59;
}

// The first value of a text of several (U+0000 between them).
WString First(const WString& text) { return text.substr(0, text.find(u'\0')); }

// A timestamp as version 2.4 writes it: a year of four digits, then as far
// as it goes month, day, hour, minute and second, two digits each, as
// "2019-05-01T10:20:30" (a blank in place of the T, as some readers show
// it, is taken too).
struct Timestamp {
  // The four digits a text begins with (followed by anything but a digit),
  // else the whole text: "1990s" gives "1990", "99" gives "99".
  WString year;
  // Whether the whole text is a timestamp in the form above; only then does
  // it have the parts after the year.
  bool exact = false;
  WString month, day, hour, minute, second;
};

// Whether a timestamp's text begins with a year of four digits (followed
// by anything but a digit).
bool BeginsWithYear(std::u16string_view text) { return Digits(text, 0, 4) && !Digits(text, 4, 1); }

Timestamp Parse(std::u16string_view text) {
  Timestamp t;
  if (!BeginsWithYear(text)) {
    t.year = WString(text);
    return t;
  }
  t.year = WString(text.substr(0, 4));
  static constexpr char16_t kBefore[] = {u'-', u'-', u'T', u':', u':'};
  WString* const parts[] = {&t.month, &t.day, &t.hour, &t.minute, &t.second};
  size_t at = 4;
  for (size_t n = 0; n < 5 && at < text.size(); ++n, at += 3) {
    const bool separator = text[at] == kBefore[n] || (n == 2 && text[at] == u' ');
    if (!separator || !Digits(text, at + 1, 2)) break;
    *parts[n] = WString(text.substr(at + 1, 2));
  }
  t.exact = at == text.size();
  if (!t.exact)
    for (WString* p : parts) p->clear();
  return t;
}

// The timestamp of a year and the parts that are set, in the form above.
WString Join(const Timestamp& t) {
  WString s = t.year;
  const std::pair<char16_t, const WString*> parts[] = {
      {u'-', &t.month}, {u'-', &t.day}, {u'T', &t.hour}, {u':', &t.minute}, {u':', &t.second}};
  for (const auto& [before, part] : parts) {
    if (part->empty()) break;
    s += before;
    s += *part;
  }
  return s;
}

// The year a timestamp's text begins with, as Parse gives it.
std::u16string_view YearOf(std::u16string_view text) {
  return BeginsWithYear(text) ? text.substr(0, 4) : text;
}

// The year of each value of a timestamp frame's text, as several values:
// "2019\02020-05-01" gives "2019\02020". One pass over the text that
// copies each year once: a frame of a million dates costs no string of
// its own for each.
WString YearsOf(std::u16string_view stamp) {
  WString years;
  ForEachValue(stamp, [&years](std::u16string_view value) {
    if (!years.empty()) years += u'\0';
    years += YearOf(value);
  });
  return years;
}

WString DayMonth(const Timestamp& t) { return t.day.empty() ? WString() : t.day + t.month; }
WString HourMinute(const Timestamp& t) { return t.minute.empty() ? WString() : t.hour + t.minute; }

// The timestamp that year, date and time frames make: "2019", or
// "2019-05-01" with a date, and "2019-05-01T10:20" with a time as well; a
// year that is not four digits as it stands, without date and time.
WString StampOf(const WString& year, const WString& date, const WString& time) {
  if (year.empty()) return {};
  WString s = year;
  if (IsYear(year) && IsDayMonth(date)) {
    s.append(1, u'-').append(date, 2, 2).append(1, u'-').append(date, 0, 2);
    if (IsHourMinute(time)) s.append(1, u'T').append(time, 0, 2).append(1, u':').append(time, 2, 2);
  }
  return s;
}

}  // namespace

// ---- the frames of each version -------------------------------------------

CID3V2Tag::DateFrames CID3V2Tag::OwnDates() {
  const DateIds ids = DateIdsOf(m_version);
  DateFrames d{GetTextFrame(ids.year), GetTextFrame(ids.date), GetTextFrame(ids.time)};
  if (m_version == 2) return d;
  // A timestamp frame fills what the tag's own frames lack: the year of
  // each of its values, the date and time of the first.
  const WString stamp = GetTextFrame(kStampId);
  const Timestamp t = Parse(First(stamp));
  if (d.year.empty()) d.year = YearsOf(stamp);
  if (d.date.empty()) d.date = DayMonth(t);
  if (d.time.empty()) d.time = HourMinute(t);
  return d;
}

bool CID3V2Tag::PutOwnDates(const DateFrames& d) {
  const DateIds ids = DateIdsOf(m_version);
  std::vector<std::pair<int32_t, WString>> frames = {{ids.year, d.year}, {ids.date, d.date}, {ids.time, d.time}};
  if (m_version != 2) frames.emplace_back(kStampId, WString());
  return PutTextFrames(frames);
}

WString CID3V2Tag::Stamp() {
  const WString stamp = GetTextFrame(kStampId);
  if (!stamp.empty()) return stamp;
  const DateIds ids = DateIdsOf(4);
  return StampOf(First(GetTextFrame(ids.year)), First(GetTextFrame(ids.date)), First(GetTextFrame(ids.time)));
}

bool CID3V2Tag::PutStamp(const WString& stamp) {
  const DateIds ids = DateIdsOf(4);
  return PutTextFrames({{kStampId, stamp}, {ids.year, WString()}, {ids.date, WString()}, {ids.time, WString()}});
}

void CID3V2Tag::DatesToVersion4() { PutStamp(Stamp()); }

// ---- the members -------------------------------------------------------------

WString CID3V2Tag::GetRecordingTime() {
  if (m_version == 4) return Stamp();
  const DateIds ids = DateIdsOf(m_version);
  const WString own =
      StampOf(First(GetTextFrame(ids.year)), First(GetTextFrame(ids.date)), First(GetTextFrame(ids.time)));
  return !own.empty() || m_version == 2 ? own : GetTextFrame(kStampId);
}

WString CID3V2Tag::GetYear() {
  if (m_version == 4) {
    // The year of every value, as a year frame of several values reads.
    const WString stamp = GetTextFrame(kStampId);
    return stamp.empty() ? GetTextFrame(DateIdsOf(4).year) : YearsOf(stamp);
  }
  return OwnDates().year;
}

WString CID3V2Tag::GetDate() {
  if (m_version == 4) {
    const WString stamp = GetTextFrame(kStampId);
    return stamp.empty() ? GetTextFrame(DateIdsOf(4).date) : DayMonth(Parse(First(stamp)));
  }
  return OwnDates().date;
}

WString CID3V2Tag::GetTime() {
  if (m_version == 4) {
    const WString stamp = GetTextFrame(kStampId);
    return stamp.empty() ? GetTextFrame(DateIdsOf(4).time) : HourMinute(Parse(First(stamp)));
  }
  return OwnDates().time;
}

bool CID3V2Tag::SetRecordingTime(const WString& text) {
  const WString values = NormalValues(text);
  if (m_version == 4) return PutStamp(values);
  // One year, date and time: the first value, as far as they hold it (the
  // seconds, or a month without its day, have no place).
  const Timestamp t = Parse(First(values));
  if (values.empty()) return PutOwnDates({});
  if (t.exact) return PutOwnDates({t.year, DayMonth(t), HourMinute(t)});
  return PutOwnDates({values, WString(), WString()});
}

bool CID3V2Tag::SetYear(const WString& text) {
  const WString values = NormalValues(text);
  const Timestamp given = Parse(values);
  if (m_version == 4) {
    // As many years as the timestamp has values, each a year alone,
    // replace the years of the values, which keep their month, day and
    // time: the years read back that way leave the timestamp as it was.
    const std::vector<WString> years = SplitValues(values);
    std::vector<WString> stamps = SplitValues(Stamp());
    const auto exactFor = [](const WString& year, const WString& stamp) { return IsYear(year) && Parse(stamp).exact; };
    if (years.size() > 1 && years.size() == stamps.size() &&
        std::equal(years.begin(), years.end(), stamps.begin(), exactFor)) {
      for (size_t i = 0; i < years.size(); ++i) {
        Timestamp t = Parse(stamps[i]);
        t.year = years[i];
        stamps[i] = Join(t);
      }
      return PutStamp(JoinValues(stamps));
    }
    // A year alone replaces the year of the timestamp, which keeps its
    // month, day and time; any other text is the timestamp.
    Timestamp t = Parse(First(Stamp()));
    if (!IsYear(values) || !t.exact) return PutStamp(values);
    t.year = values;
    return PutStamp(Join(t));
  }
  DateFrames d = OwnDates();
  if (given.exact && !given.month.empty())
    d = {given.year, DayMonth(given), HourMinute(given)};  // a whole date: its day, month and time too
  else
    d.year = values;
  return PutOwnDates(d);
}

bool CID3V2Tag::SetDate(const WString& text) {
  const WString values = NormalValues(text);
  if (m_version != 4) {
    DateFrames d = OwnDates();
    d.date = values;
    return PutOwnDates(d);
  }
  // The date of the timestamp: it needs a year to follow, and goes with
  // the time after it.
  Timestamp t = Parse(First(Stamp()));
  if (values.empty()) {
    if (!t.exact) return true;
    t.month.clear(), t.day.clear(), t.hour.clear(), t.minute.clear(), t.second.clear();
    return PutStamp(Join(t));
  }
  if (!IsDayMonth(values) || !t.exact || !IsYear(t.year)) {
    State().lastError = EINVAL;
    return false;
  }
  t.day = values.substr(0, 2);
  t.month = values.substr(2, 2);
  return PutStamp(Join(t));
}

bool CID3V2Tag::SetTime(const WString& text) {
  const WString values = NormalValues(text);
  if (m_version != 4) {
    DateFrames d = OwnDates();
    d.time = values;
    return PutOwnDates(d);
  }
  // The time of the timestamp: it needs a date to follow.
  Timestamp t = Parse(First(Stamp()));
  if (values.empty()) {
    if (!t.exact) return true;
    t.hour.clear(), t.minute.clear(), t.second.clear();
    return PutStamp(Join(t));
  }
  if (!IsHourMinute(values) || !t.exact || t.day.empty()) {
    State().lastError = EINVAL;
    return false;
  }
  t.hour = values.substr(0, 2);
  t.minute = values.substr(2, 2);
  t.second.clear();
  return PutStamp(Join(t));
}

}  // namespace sonavex
