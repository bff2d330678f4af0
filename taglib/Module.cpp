/*
 * Shared helpers of the tag code: UTF-8 conversion, ASCII upper-casing, and joining and splitting
 * of multi-value text whose values are separated by NUL characters. It also turns the library's
 * own error codes and C runtime errno values into messages, and keeps a process-wide message
 * callback. SetMessageHandler stores the callback and user pointer that ShowMessage later passes
 * on; with none set, messages are dropped.
 */
#include "Module.h"

#include "automation/Variant.h"

#include <cstring>

namespace sonavex {

std::string ToUtf8(std::u16string_view s) { return automation::ToUtf8(s); }
WString FromUtf8(std::string_view s) { return automation::FromUtf8(s); }

// Only a to z are changed; other characters, including non-ASCII letters, stay as they are.
WString UpperAscii(WString s) {
  for (auto& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

// The value boundaries are found by ForEachValue.
std::vector<WString> SplitValues(std::u16string_view text) {
  std::vector<WString> values;
  ForEachValue(text, [&values](std::u16string_view value) { values.emplace_back(value); });
  return values;
}

// Empty values are skipped, so {"a", "", "b"} becomes "a\0b", and an all-empty list gives an empty
// string.
WString JoinValues(const std::vector<WString>& values) {
  WString text;
  for (const WString& v : values) {
    if (v.empty()) continue;
    if (!text.empty()) text += u'\0';
    text += v;
  }
  return text;
}

WString NormalValues(std::u16string_view text) {
  WString out;
  out.reserve(text.size());
  // Each value is copied as one piece; the separator goes in front of a
  // value, so that empty values leave none behind.
  ForEachValue(text, [&out](std::u16string_view value) {
    if (!out.empty()) out += u'\0';
    out += value;
  });
  return out;
}

WString ErrorText(int32_t number) {
  // Code 206 and unlisted codes from 201 to 299 give an empty text; numbers outside that range go
  // to strerror.
  if (number > 200 && number < 300) {
    switch (number) {
      case 201: return u"ID3v1-Tag missing! Must be present before you can save a Lyrics-Tag!";
      case 202: return u"Unsupported Frame!";
      case 203: return u"The Language ID must be 3 Bytes long!";
      case 204: return u"Too much frames!";
      case 205: return u"Tag doesn't exist!";
      case 207: return u"MP4 Tag writing not supported in this Version!";
      case 208: return u"Id is out of range!";
      case 209: return u"Parser Error: wrong format for id3v2 sync lyrics!";
      case 210: return u"Tag not allowed in this file format!";
      case 211: return u"The file's structure is damaged: it is left as it is!";
      case 212: return u"The file has other names (hard links), and its folder or its file system does not allow the copy of the old file that keeps their change safe!";
      case 213: return u"The file has changed since it was analysed: analyse it again!";
      case 214: return u"Another save of the file is running: try again later!";
      case 215: return u"An earlier save of the file was cut short and its earlier content could not be put back!";
      default: return {};
    }
  }
  // The C runtime's message (glibc texts are ASCII).
  return FromUtf8(std::strerror(number));
}

WString ErrorText(int32_t number, const std::string& path, int32_t putBackError) {
  if (path.empty()) return ErrorText(number);
  // A put-back error equal to the number gets a message naming the file and the cause.
  // kErrSaveUnfinished gets the message for a file that stays locked out, and any other number
  // gets the plain text.
  if (number != 0 && number == putBackError)
    return u"An earlier save of \"" + FromUtf8(path) + u"\" was cut short, and its earlier content could not be put back yet (" +
           ErrorText(number) + u"): the file is read again once that is mended.";
  if (number != kErrSaveUnfinished) return ErrorText(number);
  return u"An earlier save of \"" + FromUtf8(path) +
         u"\" was cut short and its earlier content could not be put back: the file is neither read nor written "
         u"until it is restored from a backup!";
}

namespace {
MessageHandler g_handler = nullptr;
void* g_handlerUser = nullptr;
}  // namespace

void SetMessageHandler(MessageHandler handler, void* user) {
  g_handler = handler;
  g_handlerUser = user;
}

void ShowMessage(const WString& caption, const WString& text) {
  // The handler receives pointers into caption and text that are valid only during the call.
  if (g_handler) g_handler(caption.c_str(), text.c_str(), g_handlerUser);
}

}  // namespace sonavex
