// "Save this Tag": the changed boxes reach the file as mutagen then reads
// it, while every other frame, field and attribute and the decoded audio
// stay as they were; the library rows of the file and the index take the new
// texts; text beyond the single-byte code page is kept wherever the tag can
// hold it.
#include "TagEditorTestEnv.h"

#include "resources/StringIds.h"
#include "ui/Text.h"

using tageditor::TagEditorState;

namespace {

// The ID3v1 tag's genre byte.
int V1Genre(const QJsonObject& dump) {
  // The dump's v1 entry is the hex of the file's last 128 bytes when they begin with TAG; without
  // it the array is empty and -1 is returned. Byte 127 is the genre and byte 126 the track, as
  // kTagScript lays the tag out.
  const QByteArray v1 = QByteArray::fromHex(dump["v1"].toString().toLatin1());
  return v1.size() == 128 ? static_cast<uint8_t>(v1[127]) : -1;
}
// Cuts a field out of the raw ID3v1 tag and stops at its first zero byte, the padding. The title
// starts at offset 3, the artist at 33 and the album at 63, each 30 bytes long.
QByteArray V1Field(const QJsonObject& dump, int offset, int length) {
  const QByteArray v1 = QByteArray::fromHex(dump["v1"].toString().toLatin1());
  QByteArray field = v1.mid(offset, length);
  const qsizetype zero = field.indexOf('\0');
  return zero < 0 ? field : field.left(zero);
}

}  // namespace

TEST_F(TagEditorTest, AnId3v2SaveWritesTheChangedFramesAndLeavesEveryOtherFrameAndTheAudio) {
  for (const char* kind : {"v23.mp3", "v24.mp3"}) {
    SCOPED_TRACE(kind);
    // The year lives in TYER for a 2.3 tag and in TDRC for a 2.4 tag, hence the two boxes.
    const bool v23 = std::string(kind) == "v23.mp3";
    const QString path = Song(kind);
    const QJsonObject before = Mutagen(path);
    const std::string audio = AudioMd5(path);
    const int32_t row = AddLibraryRow(path);
    const QStringList cells = Row(row);
    env.messages.clear();
    ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
      ed.txtArtist.setText(QStringLiteral("Аркадий Северный"));
      ed.txtTitle.setText(QStringLiteral("東京の夜 🎷"));
      ed.txtAlbum.setText(QStringLiteral("Ноктюрны"));
      (v23 ? ed.txtYear : ed.txtRecordingTime).setText(QStringLiteral("1965"));
      ed.txtGenre.setText(QStringLiteral("Chanson"));
      ed.txtBPM.setText(QStringLiteral("126"));
      // Emptying a box removes its frame rather than writing an empty one.
      ed.txtComposer.setText(QString());  // the frame goes
      ed.txtFileOwner.setText(QStringLiteral("Owner ✓"));
      ed.txtArtistURL.setText(QStringLiteral("https://example.com/Ä/Ωμέγα"));
      ed.SSCommand[tageditor::kSaveTag].click();
      EXPECT_TRUE(closed);
    }));
    EXPECT_TRUE(env.messages.empty());

    const QJsonObject after = Mutagen(path);
    EXPECT_EQ(Field(after, "TPE1"), "Аркадий Северный");
    EXPECT_EQ(Field(after, "TIT2"), "東京の夜 🎷");
    EXPECT_EQ(Field(after, "TALB"), "Ноктюрны");
    EXPECT_EQ(Field(after, v23 ? "TYER" : "TDRC"), "1965");
    EXPECT_EQ(Field(after, "TCON"), "Chanson");
    EXPECT_EQ(Field(after, "TBPM"), "126");
    EXPECT_EQ(Field(after, "TOWN"), "Owner ✓");
    EXPECT_FALSE(after["frames"].toObject().contains("TCOM"));
    // A URL frame holds single bytes: the address is written percent-encoded.
    EXPECT_EQ(Field(after, "WOAR"), "https://example.com/\u00c4/%CE%A9%CE%BC%CE%AD%CE%B3%CE%B1");
    // TCOM is in the list so that its removal does not show up as a difference among the other
    // frames.
    const QStringList changed{"TPE1", "TIT2", "TALB", v23 ? "TYER" : "TDRC", "TCON", "TBPM", "TCOM", "TOWN", "WOAR"};
    EXPECT_EQ(Without(after, changed), Without(before, changed));
    // The tag keeps its version, so a 2.3 tag is not rewritten as 2.4.
    EXPECT_EQ(after["version"], before["version"]);
    EXPECT_EQ(AudioMd5(path), audio);

    // The library row takes the six texts; the index is written with it.
    QStringList expected = cells;
    // Track columns are numbered from 1 and Row's list from 0, hence the -1.
    expected[djvp::ui::kArtist - 1] = QStringLiteral("Аркадий Северный");
    expected[djvp::ui::kTitle - 1] = QStringLiteral("東京の夜 🎷");
    expected[djvp::ui::kAlbum - 1] = QStringLiteral("Ноктюрны");
    // The row's year is the tag's, whichever of its two boxes changed.
    expected[djvp::ui::kYear - 1] = QStringLiteral("1965");
    expected[djvp::ui::kGenre - 1] = QStringLiteral("Chanson");
    expected[djvp::ui::kBPM - 1] = QStringLiteral("126");
    EXPECT_EQ(Row(row), expected);
    const std::vector<QStringList> index = IndexRows();
    // The index's row count equals this row's number, so it holds the library rows up to this one,
    // and its last row must match.
    ASSERT_EQ(index.size(), static_cast<size_t>(row));
    EXPECT_EQ(index.back(), expected);
  }
}

// Rows 1 and 3 name the same file and row 2 another song. The editor opens on the current row 3,
// and the save updates both rows of the file while leaving row 2 alone.
TEST_F(TagEditorTest, EveryLibraryRowOfTheFileTakesTheNewTextsAndOtherSongsKeepTheirs) {
  const QString path = Song("v23.mp3");
  const QString other = Song("flac.flac");
  AddLibraryRow(path, {"a", "b"});
  AddLibraryRow(other, {"c", "d"});
  const int32_t row = AddLibraryRow(path, {"e", "f"});
  ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
    EXPECT_EQ(ed.LibraryRow, row);
    ed.txtArtist.setText(QStringLiteral("Someone"));
    ed.SSCommand[tageditor::kSaveTag].click();
  }));
  EXPECT_EQ(Row(1)[0], "Someone");
  EXPECT_EQ(Row(2)[0], "c");
  EXPECT_EQ(Row(3)[0], "Someone");
}

// v1.mp3 carries only an ID3v1 tag; Text[3] is its artist, Text[7] its title and Text[11] its
// track number.
TEST_F(TagEditorTest, AnId3v1SaveKeepsTheSingleByteRuleAndCreatesNoId3v2Tag) {
  const QString path = Song("v1.mp3");
  const std::string audio = AudioMd5(path);
  const int32_t row = AddLibraryRow(path);
  const QString bpmCell = Row(row)[djvp::ui::kBPM - 1];
  const QString longTitle = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ12345");  // 31 characters
  ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
    ed.Text[3].setText(QStringLiteral("Ärzte Ω"));
    ed.Text[7].setText(longTitle);
    ed.Text[11].setText(QStringLiteral("9"));
    ed.SSCommand[tageditor::kSaveTag].click();
    EXPECT_TRUE(closed);
  }));
  const QJsonObject after = Mutagen(path);
  EXPECT_NE(after["start"].toString(), "494433");  // no ID3v2 tag
  EXPECT_EQ(V1Field(after, 33, 30), QByteArray("\xc4rzte ?"));  // Windows-1252, '?' for what it lacks
  // The tag cuts the title to the field's 30 bytes, while the row below keeps all 31 characters.
  EXPECT_EQ(V1Field(after, 3, 30), longTitle.left(30).toLatin1());
  // Byte 126 holds the track number, typed as 9.
  EXPECT_EQ(static_cast<int>(QByteArray::fromHex(after["v1"].toString().toLatin1())[126]), 9);
  // The album and the genre were not typed and keep their loaded values.
  EXPECT_EQ(V1Field(after, 63, 30), QByteArray("Le Jardin"));
  EXPECT_EQ(V1Genre(after), 13);
  EXPECT_EQ(AudioMd5(path), audio);
  // The row shows what was typed; its BPM cell stays (an ID3v1 tag has no
  // tempo field).
  EXPECT_EQ(Row(row)[djvp::ui::kTitle - 1], longTitle);
  EXPECT_EQ(Row(row)[djvp::ui::kBPM - 1], bpmCell);
}

// none.mp3 is the plain copy that kTagScript never tags; saving without a change leaves it byte
// for byte.
TEST_F(TagEditorTest, AnUntaggedMp3GetsAnId3v1TagOnlyWhenABoxChanged) {
  const QString path = Song("none.mp3");
  const auto bytes = Bytes(path);
  AddLibraryRow(path);
  ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) { ed.SSCommand[tageditor::kSaveTag].click(); }));
  EXPECT_EQ(Bytes(path), bytes);

  ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
    ed.Text[7].setText(QStringLiteral("A Title"));
    ed.SSCommand[tageditor::kSaveTag].click();
  }));
  const auto now = Bytes(path);
  // A typed title appends exactly one 128-byte ID3v1 tag, and the old bytes stay as its prefix.
  ASSERT_EQ(now.size(), bytes.size() + 128);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), now.begin()));
  const QJsonObject after = Mutagen(path);
  EXPECT_EQ(V1Field(after, 3, 30), QByteArray("A Title"));
  // No genre was given, so the genre byte is 255.
  EXPECT_EQ(V1Genre(after), 255);
}

// Text[9] is the genre name and Text[10] its number on the ID3v1 page; v1.mp3 loads Pop as 13.
TEST_F(TagEditorTest, TheId3v1GenreFollowsANewNameUnlessANumberWasTypedToo) {
  struct Case {
    const char* name;    // nullptr: left as loaded ("Pop", 13)
    const char* number;  // nullptr: left as loaded
    int genre;
    bool told;
  };
  // Rock gives 17 and 80 gives 80; with both, the number wins. An empty number leaves Rock's 17,
  // an unknown name gives 255, and lower-case rock still gives 17. abc is refused with one
  // message, and 13 stays.
  const Case cases[] = {
      {"Rock", nullptr, 17, false}, {nullptr, "80", 80, false},     {"Rock", "80", 80, false},
      {"Rock", "", 17, false},      {"Nonsense", nullptr, 255, false}, {nullptr, "abc", 13, true},
      {"rock", nullptr, 17, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "-") + " / " + (c.number ? c.number : "-"));
    // Each case gets a fresh copy, since Song overwrites the previous one.
    const QString path = Song("v1.mp3");
    const int32_t row = AddLibraryRow(path);
    env.messages.clear();
    ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
      if (c.name) ed.Text[9].setText(QString::fromUtf8(c.name));
      if (c.number) ed.Text[10].setText(QString::fromUtf8(c.number));
      ed.SSCommand[tageditor::kSaveTag].click();
    }));
    EXPECT_EQ(V1Genre(Mutagen(path)), c.genre);
    EXPECT_EQ(env.messages.size(), c.told ? 1u : 0u);
    // The row's genre cell takes the typed name, or the loaded Pop, even in the refused case.
    EXPECT_EQ(Row(row)[djvp::ui::kGenre - 1], c.name ? QString::fromUtf8(c.name) : QStringLiteral("Pop"));
  }
}

// Text[4], Text[15], Text[16] and Text[25] are the artist, title, date and comment boxes of the
// Vorbis page, for FLAC and Ogg alike.
TEST_F(TagEditorTest, AVorbisCommentSaveKeepsUnlistedFieldsPicturesLineEndsAndAudio) {
  for (const char* kind : {"flac.flac", "ogg.ogg"}) {
    SCOPED_TRACE(kind);
    const QString path = Song(kind);
    const QJsonObject before = Mutagen(path);
    const std::string audio = AudioMd5(path);
    const int32_t row = AddLibraryRow(path);
    const QString bpmCell = Row(row)[djvp::ui::kBPM - 1];
    ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
      ed.Text[4].setText(QStringLiteral("Новый исполнитель 🎵"));
      ed.Text[16].setText(QStringLiteral("2024"));
      ed.Text[15].setText(QStringLiteral("中文标题"));
      // The window hands back a box of several lines with bare line feeds.
      ed.Text[25].setText(QStringLiteral("BPM\n97.0\nPEA\n91.0"));
      ed.SSCommand[tageditor::kSaveTag].click();
      EXPECT_TRUE(closed);
    }));
    const QJsonObject after = Mutagen(path);
    EXPECT_EQ(Field(after, "ARTIST"), "Новый исполнитель 🎵");
    EXPECT_EQ(Field(after, "DATE"), "2024");
    EXPECT_EQ(Field(after, "TITLE"), "中文标题");
    // The loaded comment had CR LF line ends, so the retyped lines take them.
    EXPECT_EQ(Field(after, "COMMENT"), "BPM\r\n97.0\r\nPEA\r\n91.0");
    const QStringList changed{"ARTIST", "DATE", "TITLE", "COMMENT"};
    // The dump also carries the pictures and the vendor string, so these are compared too.
    EXPECT_EQ(Without(after, changed), Without(before, changed));
    EXPECT_EQ(AudioMd5(path), audio);
    EXPECT_EQ(Row(row)[djvp::ui::kYear - 1], "2024");
    // The BPM cell stays as it was, even though the new comment text holds a BPM line.
    EXPECT_EQ(Row(row)[djvp::ui::kBPM - 1], bpmCell);
  }
}

// On the WMA page Text[28] is Author, Text[27] WM/BeatsPerMinute, Text[61] Description and
// Text[54] WM/Producer.
TEST_F(TagEditorTest, AWmaSaveKeepsTheAttributesBeyondItsPagesAndTheAudio) {
  const QString path = Song("wma.wma");
  const QJsonObject before = Mutagen(path);
  const std::string audio = AudioMd5(path);
  const int32_t row = AddLibraryRow(path);
  ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
    ed.Text[28].setText(QStringLiteral("Аркадий 🎻"));
    ed.Text[27].setText(QStringLiteral("101"));
    ed.Text[61].setText(QStringLiteral("BPM\n101\nPEA\n91.0"));
    ed.Text[54].setText(QStringLiteral("制作人"));
    ed.SSCommand[tageditor::kSaveTag].click();
    EXPECT_TRUE(closed);
  }));
  const QJsonObject after = Mutagen(path);
  EXPECT_EQ(Field(after, "Author"), "Аркадий 🎻");
  EXPECT_EQ(Field(after, "WM/BeatsPerMinute"), "101");
  EXPECT_EQ(Field(after, "Description"), "BPM\r\n101\r\nPEA\r\n91.0");
  EXPECT_EQ(Field(after, "WM/Producer"), "制作人");
  // The track number, not changed, stays as it was stored (no "WM/Track"
  // is added beside it); the artist and comment stay in the content
  // description alone, where every reader finds them.
  EXPECT_EQ(Field(after, "WM/Track"), "");
  const QStringList changed{"Author", "WM/BeatsPerMinute", "Description", "WM/Producer"};
  EXPECT_EQ(Without(after, changed), Without(before, changed));
  EXPECT_EQ(AudioMd5(path), audio);
  // Here the BPM column does take the new value, which comes from the tag's tempo attribute.
  EXPECT_EQ(Row(row)[djvp::ui::kBPM - 1], "101");
  EXPECT_EQ(Row(row)[djvp::ui::kArtist - 1], "Аркадий 🎻");
}

// The row starts with the placeholder cells that AddLibraryRow writes, so the artist check shows
// that the row took the tag's text while the file stayed untouched.
TEST_F(TagEditorTest, ASaveWithoutChangesWritesNothingButTheRowAndTheIndex) {
  for (const char* kind : {"v23.mp3", "flac.flac", "wma.wma"}) {
    SCOPED_TRACE(kind);
    const QString path = Song(kind);
    const auto bytes = Bytes(path);
    const int32_t row = AddLibraryRow(path);
    QString artist;
    ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
      // Each format shows its artist in a different box.
      artist = ed.FileFormat == tageditor::kMpeg ? ed.txtArtist.text()
               : ed.FileFormat == tageditor::kWma ? ed.Text[28].text()
                                                  : ed.Text[4].text();
      ed.SSCommand[tageditor::kSaveTag].click();
      EXPECT_TRUE(closed);
    }));
    EXPECT_EQ(Bytes(path), bytes);
    EXPECT_EQ(Row(row)[djvp::ui::kArtist - 1], artist);
    EXPECT_EQ(IndexRows().back(), Row(row));
  }
  // A song of a format without pages: nothing is saved, the row stays.
  const QString wav = Song("wav.wav");
  const int32_t row = AddLibraryRow(wav);
  const QStringList cells = Row(row);
  ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
    ed.SSCommand[tageditor::kSaveTag].click();
    EXPECT_TRUE(closed);
  }));
  EXPECT_EQ(Row(row), cells);
}

TEST_F(TagEditorTest, FieldsAVersion22TagCannotHoldAreNamedAndTheRestIsSaved) {
  // kTagScript makes no 2.2 tag, so a fixture is copied in directly.
  const QString path = QString::fromStdString(work.file("v22.mp3"));
  fs::copy_file(DJVP_TEST_FIXTURES "/id3v2/v22.mp3", path.toStdString());
  AddLibraryRow(path);
  ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
    EXPECT_EQ(ed.txtFileOwner.text(), "");
    ed.txtFileOwner.setText(QStringLiteral("Me"));
    ed.txtPaymentURL.setText(QStringLiteral("http://pay.example.com/"));
    ed.txtArtist.setText(QStringLiteral("New Artist"));
    ed.SSCommand[tageditor::kSaveTag].click();
    EXPECT_TRUE(closed);
  }));
  // One message lists every field the 2.2 tag cannot hold; the artist is saved anyway, and the
  // version stays 2.2.
  ASSERT_EQ(env.messages.size(), 1u);
  const QString& told = env.messages[0];
  EXPECT_TRUE(told.startsWith(djvp::ui::T(djvp::kStrFieldsNotStored))) << told.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral("File owner: Unsupported Frame!"))) << told.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral("Payment URL: Unsupported Frame!"))) << told.toStdString();
  const QJsonObject after = Mutagen(path);
  EXPECT_EQ(after["version"], "2.2");
  EXPECT_EQ(Field(after, "TPE1"), "New Artist");  // mutagen names version 2.2 frames as later versions do
}

// Cancel leaves the file and the row untouched, and it creates no index file on the disk.
TEST_F(TagEditorTest, CancelAfterTypingWritesNothing) {
  const QString path = Song("v23.mp3");
  const auto bytes = Bytes(path);
  const int32_t row = AddLibraryRow(path);
  const QStringList cells = Row(row);
  ASSERT_TRUE(OpenEditor([&](TagEditorState& ed) {
    ed.txtArtist.setText(QStringLiteral("Typed"));
    ed.SSCommand[tageditor::kCancel].click();
    EXPECT_TRUE(closed);
  }));
  EXPECT_EQ(Bytes(path), bytes);
  EXPECT_EQ(Row(row), cells);
  EXPECT_FALSE(QFile::exists(library::IndexPath()));
}
