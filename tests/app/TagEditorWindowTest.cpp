// The tag editor window: opened modally from the library's popup menu over
// the main window (whose skin it takes), laid out as designed, its widgets
// bound both ways to the editor's controls (tabs, boxes, editable item
// lists, the cover), its texts in Dutch, its buttons closing it, and its
// boxes' edits of texts longer than they show.
#include "RunCommand.h"
#include "WindowTestEnv.h"

#include "app/frmTags.h"
#include "platform/Grid.h"
#include "platform/ShownText.h"
#include "platform/SkinEngine.h"
#include "playlists/Tags.h"
#include "playlists/TrackRow.h"
#include "sonavex/Dispids.h"
#include "tageditor/TagEditor.h"
#include "ui/TrackColumns.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class TagEditorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString library = QCoreApplication::applicationDirPath() + "/libSonavex2.so";
    if (!QFile::exists(library)) GTEST_SKIP() << "libSonavex2.so is not built";
    ASSERT_TRUE(QFile::copy(library, env.program + "/libSonavex2.so"));
    w = env.Open();
  }

  // A copy of a playlists fixture, tagged by mutagen with `script` (the file
  // is `f`), as the library's current row.
  QString Song(const char* fixture, const std::string& name, const std::string& script = {}) {
    const fs::path to = work.path() / name;
    fs::copy_file(std::string(DJVP_TEST_FIXTURES "/playlists/") + fixture, to);
    if (!script.empty()) {
      TempDir::Write(work.file("tag.py"), "import sys\nf = sys.argv[1]\n" + script);
      int status = 0;
      const std::string out = RunCommand("/usr/bin/python3 '" + work.file("tag.py") + "' '" + to.string() + "' 2>&1", &status);
      EXPECT_EQ(status, 0) << out;
    }
    const QString path = QString::fromStdString(to.string());
    djvp::Grid& g = *w->State().DummyPlaylist;
    const int32_t row = g.AddRow();
    g.SetTextAt(row, djvp::ui::kFilename, path);
    g.SetCurrentRow(row);
    return path;
  }

  // A window over an editor loaded with the song, shown without a modal
  // loop; its Unload hides it.
  struct Open {
    std::unique_ptr<tageditor::TagEditorState> ed;
    std::unique_ptr<djvp::frmTags> window;
  };
  Open Show(const QString& path) {
    Open o;
    o.ed = std::make_unique<tageditor::TagEditorState>(w->State());
    tageditor::ConnectEditor(*o.ed);
    EXPECT_TRUE(tageditor::LoadSong(*o.ed, path));
    o.window = std::make_unique<djvp::frmTags>(*o.ed, w.get());
    o.window->show();
    return o;
  }

  template <typename T>
  static T* Box(djvp::frmTags& t, const char* name) {
    T* box = qobject_cast<T*>(t.view.boxes.at(name));
    EXPECT_TRUE(box) << name;
    return box;
  }
  // Types text as the user does; a line feed is the Enter key.
  static void Type(QWidget* edit, const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &enter);
      }
      if (lines[i].isEmpty()) continue;
      QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, lines[i]);
      QCoreApplication::sendEvent(edit, &key);
    }
  }

  TempDir work;
  WindowTestEnv env;
  std::unique_ptr<djvp::frmMain> w;
};

const char* const kId3v2 = R"PY(
from mutagen.id3 import ID3, TPE1, TIT2, COMM, USLT, APIC
t = ID3()
t.add(TPE1(encoding=1, text="Window Artist"))
t.add(TIT2(encoding=1, text="Window Title"))
t.add(COMM(encoding=1, lang="eng", desc="", text="a comment"))
t.add(USLT(encoding=1, lang="eng", desc="one", text="first"))
t.add(USLT(encoding=1, lang="deu", desc="two", text="zweite"))
t.add(APIC(encoding=1, mime="image/png", type=3, desc="", data=open(")PY" DJVP_TEST_FIXTURES R"PY(/id3v2/cover.png", "rb").read()))
t.save(f, v2_version=3)
)PY";

}  // namespace

TEST_F(TagEditorWindow, TheLibrarysMenuOpensTheModalEditorOverTheSkinnedMainWindowAndCancelClosesIt) {
  TempDir::Write(env.program.toStdString() + "/Skins/Tags.skf",
                 std::string("name=Tags\nQDialog#frmTags { background-color: #123456; }\n"));
  ASSERT_TRUE(w->skinEngine->LoadSkinFile(env.program + "/Skins/Tags.skf"));
  w->skinEngine->ApplySkin(w.get());
  const QString path = Song("tagged.mp3", "a.mp3", kId3v2);

  bool seen = false;
  QTimer::singleShot(0, w.get(), [&] {
    auto* t = qobject_cast<djvp::frmTags*>(QApplication::activeModalWidget());
    if (!t) return;
    seen = true;
    EXPECT_EQ(t->parentWidget(), w.get());
    EXPECT_TRUE(t->isModal());
    EXPECT_EQ(t->windowTitle(), "                   dj VORLAN Tag Editor");
    EXPECT_EQ(t->size(), QSize(500, 509));
    EXPECT_EQ(t->grab().toImage().pixelColor(3, 503), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(Box<QLineEdit>(*t, "txtArtist")->text(), "Window Artist");
    EXPECT_EQ(w->State().TagFileName, path);
    t->view.SSCommand[tageditor::kCancel]->click();
  });
  w->State().mnuTag.click();  // returns when the editor has closed
  EXPECT_TRUE(seen);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(TagEditorWindow, ThePagesBoxesAndButtonsStandWhereTheDesignPutsThem) {
  Open o = Show(Song("tagged.mp3", "a.mp3", kId3v2));
  djvp::frmTags& t = *o.window;
  EXPECT_EQ(t.view.TabBody->geometry(), QRect(8, 27, 485, 417));
  for (int i = 0; i < tageditor::kPages; ++i) {
    const bool overStrip = i == 6 || i == 7 || i == 11;
    const QSize size = i == 7 ? QSize(488, 456) : i >= 8 ? QSize(488, 410) : QSize(480, 410);
    EXPECT_EQ(t.view.Frame1[static_cast<size_t>(i)]->geometry(), QRect(overStrip ? QPoint(7, -4) : QPoint(9, 28), size)) << i;
  }
  EXPECT_EQ(Box<QLineEdit>(t, "txtArtist")->geometry(), QRect(113, 12, 360, 19));
  EXPECT_EQ(Box<QLineEdit>(t, "txtFileOwner")->geometry(), QRect(113, 12 + 25 * 15, 360, 19));
  EXPECT_EQ(t.view.SCLabel1[0]->geometry(), QRect(3, 15, 107, 14));
  EXPECT_EQ(t.view.SCLabel1[1]->geometry(), QRect(5, 40, 107, 14));
  EXPECT_EQ(Box<QLineEdit>(t, "txtCommercialURL")->geometry(), QRect(177, 18, 296, 22));
  EXPECT_EQ(Box<QLineEdit>(t, "txtPublisherURL")->geometry(), QRect(177, 18 + 30 * 7, 296, 22));
  EXPECT_EQ(t.view.Frame2->geometry(), QRect(5, 254, 470, 151));
  EXPECT_EQ(Box<QPlainTextEdit>(t, "Text12")->geometry(), QRect(113, 12 + 25 * 7, 360, 214));
  EXPECT_EQ(Box<QPlainTextEdit>(t, "Text25")->geometry(), QRect(113, 410, 360, 42));
  EXPECT_EQ(Box<QPlainTextEdit>(t, "Text64")->geometry(), QRect(113, 62, 360, 169));
  EXPECT_EQ(Box<QPlainTextEdit>(t, "Text61")->geometry(), QRect(113, 237, 360, 165));
  EXPECT_EQ(Box<QPlainTextEdit>(t, "txtCommentComments")->geometry(), QRect(8, 71, 445, 143));
  EXPECT_EQ(t.view.img->geometry(), QRect(22, 47, 317, 317));
  EXPECT_EQ(t.view.SSCommand[tageditor::kLoadImage]->geometry(), QRect(350, 160, 108, 36));
  EXPECT_EQ(t.view.SSCommand[tageditor::kCancel]->geometry(), QRect(9, 456, 104, 40));
  EXPECT_EQ(t.view.SSCommand[tageditor::kDeleteTag]->geometry(), QRect(264, 456, 104, 40));
  EXPECT_EQ(t.view.SSCommand[tageditor::kSaveTag]->geometry(), QRect(390, 456, 104, 40));
  EXPECT_EQ(t.view.SSCommand[tageditor::kSaveLyric]->geometry().top(), 358);
  EXPECT_EQ(t.view.SSCommand[tageditor::kSaveComment]->geometry().top(), 356);
  EXPECT_TRUE(t.view.SSCommand[tageditor::kSaveTag]->font().bold());
  EXPECT_FALSE(t.view.SCLabel1[0]->font().bold());
  // Every box, label and button of the page that shows stays inside it.
  for (QWidget* child : t.view.Frame1[0]->findChildren<QWidget*>())
    EXPECT_TRUE(t.view.Frame1[0]->rect().contains(child->geometry())) << child->objectName().toStdString();
  // Moving the window's size places the pages again at the same points.
  t.resize(700, 700);
  t.Form_Resize();
  EXPECT_EQ(t.view.Frame1[6]->pos(), QPoint(7, -4));
  EXPECT_EQ(t.view.Frame1[9]->pos(), QPoint(9, 28));
}

// The multi-line boxes without scroll bars show whole lines, none cut
// through at the bottom.
TEST_F(TagEditorWindow, TallBoxesShowWholeLines) {
  Open o = Show(Song("song.flac", "a.flac"));
  for (const char* name : {"Text12", "Text25", "Text64", "Text61"}) {
    SCOPED_TRACE(name);
    auto* box = Box<QPlainTextEdit>(*o.window, name);
    box->parentWidget()->show();  // its page
    QCoreApplication::processEvents();
    const int line = box->fontMetrics().lineSpacing();
    const int shown = box->viewport()->height() - static_cast<int>(box->document()->documentMargin());
    EXPECT_EQ(shown % line, 0) << shown;
    EXPECT_GE(shown / line, 2);
  }
}

TEST_F(TagEditorWindow, TabsBoxesAndItemListsWorkBothWays) {
  Open o = Show(Song("tagged.mp3", "a.mp3", kId3v2));
  djvp::frmTags& t = *o.window;
  tageditor::TagEditorState& ed = *o.ed;
  ASSERT_EQ(t.view.TabStrip1->count(), 6);
  EXPECT_EQ(t.view.TabStrip1->tabText(4), "Lyrics");
  EXPECT_TRUE(t.view.Frame1[0]->isVisible());
  t.view.TabStrip1->setCurrentIndex(4);  // as a click on the tab does
  EXPECT_TRUE(ed.Frame1[tageditor::kLyricsPage].isVisible());
  EXPECT_TRUE(t.view.Frame1[4]->isVisible());
  EXPECT_FALSE(t.view.Frame1[0]->isVisible());

  // The item list: its entries, the chosen one's fields, the edit field.
  QComboBox* songs = t.view.cboIDSong;
  EXPECT_TRUE(songs->isEditable());
  EXPECT_EQ(songs->count(), 2);
  EXPECT_EQ(songs->currentText(), "1");
  songs->setCurrentIndex(1);
  emit songs->activated(1);
  EXPECT_EQ(ed.cboIDSong.text(), "2");
  EXPECT_EQ(Box<QPlainTextEdit>(t, "txtSong")->toPlainText(), ed.txtSong.text());
  songs->lineEdit()->selectAll();
  Type(songs->lineEdit(), "3");
  EXPECT_EQ(ed.cboIDSong.text(), "3");

  // Typing into a box reaches its control; the control's text reaches the box.
  QLineEdit* artist = Box<QLineEdit>(t, "txtArtist");
  artist->selectAll();
  Type(artist, "Typed");
  EXPECT_EQ(ed.txtArtist.text(), "Typed");
  ed.txtTitle.setText("Set by code");
  EXPECT_EQ(Box<QLineEdit>(t, "txtTitle")->text(), "Set by code");
  EXPECT_EQ(artist->maxLength(), INT_MAX);

  // The cover shows the tag's picture.
  ASSERT_FALSE(t.view.img->pixmap().isNull());
  // Its two buttons have no function.
  EXPECT_FALSE(t.view.SSCommand[tageditor::kLoadImage]->isEnabled());
}

TEST_F(TagEditorWindow, ACommentTypedInTheWindowKeepsItsCrLfLineEndsInTheFile) {
  const QString path = Song("song.flac", "b.flac");  // COMMENT "BPM\r\n128.0\r\nPEA\r\n95.3"
  Open o = Show(path);
  djvp::frmTags& t = *o.window;
  QPlainTextEdit* comment = Box<QPlainTextEdit>(t, "Text25");
  EXPECT_EQ(comment->toPlainText(), "BPM\n128.0\nPEA\n95.3");
  comment->moveCursor(QTextCursor::End);
  Type(comment, "\nSMP");
  Type(comment, "\n");
  Type(comment, "01.00 sec");
  t.view.SSCommand[tageditor::kSaveTag]->click();
  EXPECT_TRUE(t.isHidden());
  const std::string out =
      RunCommand("/usr/bin/python3 -c \"import sys; from mutagen.flac import FLAC; sys.stdout.write(repr(FLAC(sys.argv[1])['COMMENT'][0]))\" '" +
                 path.toStdString() + "'");
  EXPECT_EQ(out, "'BPM\\r\\n128.0\\r\\nPEA\\r\\n95.3\\r\\nSMP\\r\\n01.00 sec'");
  EXPECT_EQ(w->State().DummyPlaylist->TextAt(1, djvp::ui::kArtist), "Flac Artist");
}

TEST_F(TagEditorWindow, TheTextsAreDutchWithTheDutchInterfaceButTheCaptionAndWmaLabels) {
  djvp::LangOffset = 1000;
  {
    Open o = Show(Song("tagged.mp3", "a.mp3", kId3v2));
    djvp::frmTags& t = *o.window;
    EXPECT_EQ(t.windowTitle(), "                   dj VORLAN Tag Editor");
    EXPECT_EQ(t.view.SSCommand[tageditor::kCancel]->text(), "Annuleer");
    EXPECT_EQ(t.view.SSCommand[tageditor::kSaveTag]->text(), "Tag Opslaan");
    EXPECT_EQ(t.view.SSCommand[tageditor::kDeleteAllComments]->text(), "Alle Commentaar Verwijderen");
    EXPECT_EQ(t.view.TabStrip1->tabText(0), "Gemeenschappelijk");
    // The six tabs fit the strip's width.
    EXPECT_LE(t.view.TabStrip1->tabRect(5).right(), t.view.TabStrip1->width());
    EXPECT_EQ(t.view.SCLabel1[15]->text(), "Eigenaar Bestand");
    // Every caption fits its button, on two lines where it must.
    for (djvp::WrappingButton* b : t.view.SSCommand) {
      if (!b) continue;
      const QRect room = b->rect().adjusted(4, 2, -4, -2);
      EXPECT_TRUE(room.contains(QFontMetrics(b->TextFont()).boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, b->text())))
          << b->text().toStdString();
    }
    EXPECT_EQ(t.view.SSCommand[tageditor::kCancel]->TextFont().pointSizeF(), 8.25);
  }
  Open o = Show(Song("song.wma", "c.wma"));
  EXPECT_EQ(o.window->view.TabStrip1->tabText(1), "Pagina 2");
  EXPECT_EQ(o.window->view.SCLabel1[64]->text(), "Artist");
}

// Honest lyrics longer than a line box is given (about 30,000 characters)
// reach the lyrics box whole, so that a line added to them is saved with all
// of them.
TEST_F(TagEditorWindow, LongLyricsReachTheirBoxWholeAndAChangeSavesThemWhole) {
  QString lyrics;
  for (int verse = 1; lyrics.size() < 30000; ++verse)
    lyrics += QStringLiteral("Verse %1: the night goes on, the records spin, the crowd sings along\n").arg(verse);
  lyrics.chop(1);
  ASSERT_GT(lyrics.size(), 3 * djvp::kShownTextLength);
  ASSERT_LT(lyrics.size(), djvp::kShownLinesLength);
  TempDir::Write(work.file("lyrics.txt"), lyrics.toStdString());
  const QString path = Song("tagged.mp3", "long.mp3", R"PY(
from mutagen.id3 import ID3, TIT2, USLT
t = ID3()
t.add(TIT2(encoding=1, text="Long lyrics"))
t.add(USLT(encoding=1, lang="eng", desc="", text=open(sys.argv[1].rsplit("/", 1)[0] + "/lyrics.txt").read()))
t.save(f, v2_version=3)
)PY");
  Open o = Show(path);
  djvp::frmTags& t = *o.window;
  tageditor::TagEditorState& ed = *o.ed;
  t.view.TabStrip1->setCurrentIndex(tageditor::kLyricsPage);
  QPlainTextEdit* box = Box<QPlainTextEdit>(t, "txtSong");
  EXPECT_EQ(box->toPlainText(), lyrics);
  box->moveCursor(QTextCursor::Start);
  Type(box, "Intro\n");
  EXPECT_EQ(ed.txtSong.text(), "Intro\n" + lyrics);
  // The item goes into the editor's tag as the box holds it, and the page
  // shows it again as read back from there.
  t.view.SSCommand[tageditor::kSaveLyric]->click();
  EXPECT_EQ(ed.txtSong.text(), "Intro\n" + lyrics);
  EXPECT_EQ(box->toPlainText(), "Intro\n" + lyrics);
}

// A song whose compressed artist inflates to 4 MB of one-letter values ("a",
// "a", ... two million of them) and whose lyrics are 100,000 characters
// long, added to a deck's playlist and to the library and opened in the tag
// editor: no widget of the window or the editor is given more of a text than
// ShownText gives, while the rows and the editor's controls hold the whole
// values. A save of another field keeps the artist's frame as it was.
TEST_F(TagEditorWindow, AHugeValueReachesTheWidgetsAsItsFirstPartAndStaysWholeInTheFile) {
  constexpr int kValues = 2 << 20;
  QByteArray values;
  values.reserve(2 * kValues + 1);
  values += '\0';
  for (int i = 0; i < kValues; ++i) values += QByteArray("a\0", 2);
  const QString lyrics = QStringLiteral("la \n").repeated(25000);
  auto frame = [](const char* id, const QByteArray& body, char flags) {
    const auto n = static_cast<uint32_t>(body.size());
    return QByteArray(id) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + '\0' + flags + body;
  };
  // A version-2.3 compressed frame: the inflated size (4 bytes) and a zlib
  // stream, as qCompress lays them out.
  const QByteArray artist = frame("TPE1", qCompress(values), '\x80');
  const QByteArray frames = frame("TIT2", QByteArray("\0Title", 6), 0) + artist +
                            frame("USLT", QByteArray("\0eng\0", 5) + lyrics.toLatin1(), 0) + QByteArray(64, '\0');
  const auto n = static_cast<uint32_t>(frames.size());
  const QByteArray tag = QByteArray("ID3\3\0\0", 6) + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) +
                         char((n >> 7) & 0x7F) + char(n & 0x7F) + frames;
  const auto audio = TempDir::Read(DJVP_TEST_FIXTURES "/playlists/plain.mp3");  // no tag
  const std::string song = work.file("huge.mp3");
  TempDir::Write(song, tag.toStdString() + std::string(audio.begin(), audio.end()));
  const QString path = QString::fromStdString(song);

  djvp::MainState& s = w->State();
  playlists::AddTrackRow(s, path, *s.PlayListView[0]);
  playlists::AddTrackRow(s, path, *s.DummyPlaylist);
  s.DummyPlaylist->SetCurrentRow(s.DummyPlaylist->RowCount());
  w->show();
  w->grab();
  QString whole = QStringLiteral("a");  // as a row and the editor show the values
  whole.reserve(3 * kValues);
  for (int i = 1; i < kValues; ++i) whole += QStringLiteral("; a");
  for (djvp::Grid* grid : {s.PlayListView[0].data(), s.DummyPlaylist.data()}) {
    const int32_t row = grid->RowCount();
    EXPECT_EQ(grid->TextAt(row, djvp::ui::kArtist), whole);
    const QAbstractItemModel* model = grid->View()->model();
    const QString shown = model->data(model->index(row - 1, djvp::ui::kArtist - 1)).toString();
    EXPECT_EQ(shown, whole.left(djvp::kShownTextLength));
  }

  Open o = Show(path);
  tageditor::TagEditorState& ed = *o.ed;
  djvp::frmTags& t = *o.window;
  t.grab();
  EXPECT_EQ(ed.txtArtist.text(), whole);
  EXPECT_EQ(Box<QLineEdit>(t, "txtArtist")->text(), whole.left(djvp::kShownTextLength));
  EXPECT_EQ(ed.txtSong.text(), lyrics);
  EXPECT_EQ(Box<QPlainTextEdit>(t, "txtSong")->toPlainText(), lyrics.left(djvp::kShownLinesLength));
  for (QWidget* window : {static_cast<QWidget*>(w.get()), static_cast<QWidget*>(&t)}) {
    for (QLineEdit* box : window->findChildren<QLineEdit*>()) EXPECT_LE(box->text().size(), djvp::kShownTextLength);
    for (QPlainTextEdit* box : window->findChildren<QPlainTextEdit*>())
      EXPECT_LE(box->toPlainText().size(), djvp::kShownLinesLength);
    for (QLabel* label : window->findChildren<QLabel*>()) EXPECT_LE(label->text().size(), djvp::kShownTextLength);
  }

  // The user changes the title and saves: the artist's frame stays as it was.
  QLineEdit* title = Box<QLineEdit>(t, "txtTitle");
  title->selectAll();
  Type(title, "Saved title");
  t.view.SSCommand[tageditor::kSaveTag]->click();
  EXPECT_TRUE(t.isHidden());
  const auto saved = TempDir::Read(song);
  EXPECT_TRUE(QByteArray::fromRawData(reinterpret_cast<const char*>(saved.data()), static_cast<qsizetype>(saved.size()))
                  .contains(artist));
  const playlists::Tags tags(s.Sonavex1);
  ASSERT_EQ(tags.Analyze(path), playlists::kFormatMpeg);
  EXPECT_EQ(tags.Text(SX_AUDIOTitle), "Saved title");
  EXPECT_EQ(tags.Text(SX_AUDIOArtist).size(), 2 * kValues - 1);
  EXPECT_EQ(s.DummyPlaylist->TextAt(s.DummyPlaylist->RowCount(), djvp::ui::kArtist), whole);
}

// A field longer than its box: the box shows the text's first part (8,192
// characters, 65,536 in a box of several lines, one fewer where the cut
// would split a character of two halves or a CR LF) and says so in its
// tooltip. One character typed at the start and the field saved, the file
// holds that character and the whole old text; a character typed and taken
// back (Backspace, or undone) before another field is saved leaves the long
// field as it was, also where another program saved it meanwhile. Each song
// is tagged and read back by mutagen.
TEST_F(TagEditorWindow, AFieldLongerThanItsBoxKeepsItsUnseenPartThroughEveryEdit) {
  // Texts of numbered words or lines, so that a piece lost or moved shows.
  auto words = [](qsizetype length) {
    QString t;
    for (int i = 0; t.size() < length; ++i) t += QStringLiteral("word%1 ").arg(i, 5, 10, QLatin1Char('0'));
    t.truncate(length);
    return t;
  };
  auto lines = [](qsizetype length, const char* end) {
    QString t;
    for (int i = 0; t.size() < length; ++i) t += QStringLiteral("line %1 of the lyrics").arg(i, 6, 10, QLatin1Char('0')) + QLatin1String(end);
    t.truncate(length);
    return t;
  };
  // A title whose characters 8,192 and 8,193 are one character of two
  // halves: the box stops before it.
  auto title = [&](qsizetype length) {
    QString t = words(length);
    t.replace(8191, 2, QString::fromUtf8("\xF0\x9F\x8E\xA7"));
    return t;
  };
  // A comment of CR LF lines (the program's marker lines end so) whose CR LF
  // lies across the cut of the box of several lines, then, in the part the
  // box does not show, lines another tagger ended with bare line feeds.
  auto comment = [&](qsizetype length) {
    QString t = lines(66000, "\r\n");
    while (t.at(65535) != QLatin1Char('\r')) t.prepend(QLatin1Char('c'));
    t.truncate(66000);
    t += lines(length - t.size(), "\n");
    return t;
  };
  // An artist of several values (mutagen's list, U+0000 between them here),
  // one of them holding a ";": the box shows them with "; " between them and
  // that ";" written "\\;", whose "\\" is the last character the box shows.
  QString artists, boxArtists;
  for (int i = 0; artists.size() < 9000; ++i) {
    QString value = QStringLiteral("artist %1").arg(i, 4, 10, QLatin1Char('0'));
    const qsizetype at = boxArtists.size() + (i ? 2 : 0);  // where the value starts in the box
    if (at < 8191 && at + value.size() + 2 > 8191) value = QString(8191 - at, QLatin1Char('a')) + QStringLiteral(";b");
    if (i) artists += QChar(0);
    artists += value;
    boxArtists += (i ? QStringLiteral("; ") : QString()) + QString(value).replace(QLatin1Char(';'), QStringLiteral("\\;"));
  }
  ASSERT_EQ(boxArtists.sliced(8190, 3), QStringLiteral("a\\;"));
  const char* const id3Title = "from mutagen.id3 import ID3, TIT2, TPE1\n"
                               "t = ID3()\nt.add(TIT2(encoding=1, text=text))\nt.add(TPE1(encoding=1, text='Artist'))\n";
  const char* const id3Lyrics = "from mutagen.id3 import ID3, TIT2, USLT, COMM\n"
                                "t = ID3()\nt.add(TIT2(encoding=1, text='Lyrics'))\n"
                                "t.add(USLT(encoding=1, lang='eng', desc='words', text=text))\n"
                                "t.add(COMM(encoding=1, lang='eng', desc='', text='a comment'))\n";
  enum Change { kTyped, kTakenBack, kUndone };
  struct Case {
    const char* name;
    const char* fixture;
    std::string tagger;  // python: stores `text` into the song f
    const char* reader;  // python: the field's text in the song f
    QString text;
    int page;  // the tab to choose, -1 for none
    const char* box;
    QString boxText;  // what the box shows of the text ("": the text)
    qsizetype shown;  // characters of the text the box is given
    Change change;
    const char* other;  // the box then changed to "Other" (kTakenBack, kUndone)
    const char* otherReader;
    int save;
    // A lyric's Save keeps the item in the editor's tag; the tag is written
    // by the comment page's Save (of the comment it shows).
    bool thenSaveComment = false;
    // Another program's save of the song while the editor is open (python),
    // and the text the field then holds.
    std::string meanwhile = {};
    QString theirs = {};
  };
  const std::string flacTagger = "from mutagen.flac import FLAC\nt = FLAC(f)\n";
  const Case cases[] = {
      {"ID3v2.3 title", "tagged.mp3", std::string(id3Title) + "t.save(f, v2_version=3)\n",
       "'\\0'.join(ID3(f)['TIT2'].text)", title(9000), -1, "txtTitle", {}, 8191, kTyped, nullptr, nullptr, tageditor::kSaveTag},
      {"ID3v2.4 title", "tagged.mp3", std::string(id3Title) + "t.save(f, v2_version=4)\n",
       "'\\0'.join(ID3(f)['TIT2'].text)", title(9000), -1, "txtTitle", {}, 8191, kTyped, nullptr, nullptr, tageditor::kSaveTag},
      {"FLAC title", "song.flac", flacTagger + "t['TITLE'] = text\nt.save()\n", "'\\0'.join(FLAC(f)['TITLE'])",
       title(9000), -1, "Text15", {}, 8191, kTyped, nullptr, nullptr, tageditor::kSaveTag},
      {"FLAC description", "song.flac", flacTagger + "t['DESCRIPTION'] = text\nt.save()\n",
       "'\\0'.join(FLAC(f)['DESCRIPTION'])", words(10000), -1, "Text13", {}, 8192, kTyped, nullptr, nullptr,
       tageditor::kSaveTag},
      {"ID3v2.4 lyrics", "tagged.mp3", std::string(id3Lyrics) + "t.save(f, v2_version=4)\n",
       "ID3(f).getall('USLT')[0].text", lines(70000, "\n"), tageditor::kLyricsPage, "txtSong", {}, 65536, kTyped, nullptr,
       nullptr, tageditor::kSaveLyric, true},
      {"ID3v2.3 lyrics", "tagged.mp3", std::string(id3Lyrics) + "t.save(f, v2_version=3)\n",
       "ID3(f).getall('USLT')[0].text", lines(200000, "\n"), tageditor::kLyricsPage, "txtSong", {}, 65536, kTyped, nullptr,
       nullptr, tageditor::kSaveLyric, true},
      {"ID3v2.4 artists, the cut amid a value", "tagged.mp3",
       "from mutagen.id3 import ID3, TPE1\nt = ID3()\nt.add(TPE1(encoding=3, text=text.split('\\0')))\nt.save(f, v2_version=4)\n",
       "'\\0'.join(ID3(f)['TPE1'].text)", artists, -1, "txtArtist", boxArtists, 8192, kTyped, nullptr, nullptr,
       tageditor::kSaveTag},
      {"FLAC comment", "song.flac", flacTagger + "t['COMMENT'] = text\nt.save()\n", "'\\0'.join(FLAC(f)['COMMENT'])",
       comment(70000), -1, "Text25", {}, 65535, kTyped, nullptr, nullptr, tageditor::kSaveTag},
      // Typed and taken back, then another field saved.
      {"ID3v2.3 title taken back, the artist saved", "tagged.mp3", std::string(id3Title) + "t.save(f, v2_version=3)\n",
       "'\\0'.join(ID3(f)['TIT2'].text)", title(9000), -1, "txtTitle", {}, 8191, kTakenBack, "txtArtist",
       "'\\0'.join(ID3(f)['TPE1'].text)", tageditor::kSaveTag},
      {"FLAC description undone, the title saved", "song.flac", flacTagger + "t['DESCRIPTION'] = text\nt.save()\n",
       "'\\0'.join(FLAC(f)['DESCRIPTION'])", words(10000), -1, "Text13", {}, 8192, kUndone, "Text15",
       "'\\0'.join(FLAC(f)['TITLE'])", tageditor::kSaveTag},
      {"ID3v2.4 lyrics taken back, their description saved", "tagged.mp3",
       std::string(id3Lyrics) + "t.save(f, v2_version=4)\n", "ID3(f).getall('USLT')[0].text", lines(70000, "\n"),
       tageditor::kLyricsPage, "txtSong", {}, 65536, kTakenBack, "txtDescriptionSong", "ID3(f).getall('USLT')[0].desc",
       tageditor::kSaveLyric, true},
      {"FLAC title taken back while another program saves one, the description saved", "song.flac",
       flacTagger + "t['TITLE'] = text\nt.save()\n", "'\\0'.join(FLAC(f)['TITLE'])", title(9000), -1, "Text15", {}, 8191,
       kTakenBack, "Text13", "'\\0'.join(FLAC(f)['DESCRIPTION'])", tageditor::kSaveTag, false,
       flacTagger + "t['TITLE'] = 'Their title'\nt.save()\n", QStringLiteral("Their title")},
  };
  auto key = [](QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, m);
    QCoreApplication::sendEvent(w, &press);
  };
  // What mutagen reads of the song.
  auto readBack = [&](const QString& path, const char* expression) {
    TempDir::Write(work.file("read.py"), std::string("import sys\nfrom mutagen.id3 import ID3\nfrom mutagen.flac import FLAC\n"
                                                     "f = sys.argv[1]\n"
                                                     "open(sys.argv[2], 'w', encoding='utf-8', newline='').write(") +
                                             expression + ")\n");
    int status = 0;
    const std::string out = RunCommand("/usr/bin/python3 '" + work.file("read.py") + "' '" + path.toStdString() + "' '" +
                                       work.file("read.txt") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    const auto bytes = TempDir::Read(work.file("read.txt"));
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir::Write(work.file("text.txt"), c.text.toStdString());
    const std::string song = "long" + std::to_string(++n) + (std::string(c.fixture).ends_with(".flac") ? ".flac" : ".mp3");
    const QString path = Song(c.fixture, song,
                              "text = open(f.rsplit('/', 1)[0] + '/text.txt', encoding='utf-8', newline='').read()\n" + c.tagger);
    ASSERT_EQ(readBack(path, c.reader), c.text) << "mutagen stored the text as given";
    Open o = Show(path);
    djvp::frmTags& t = *o.window;
    if (c.page >= 0) t.view.TabStrip1->setCurrentIndex(c.page);
    QWidget* box = t.view.boxes.at(c.box);
    auto* line = qobject_cast<QLineEdit*>(box);
    auto* lines = qobject_cast<QPlainTextEdit*>(box);
    ASSERT_TRUE(line || lines);
    // The box holds the text's first part (a box of lines gives its line
    // ends as "\n"), and its tooltip says how long the whole text is.
    const QString shown = (c.boxText.isEmpty() ? c.text : c.boxText).first(c.shown);
    EXPECT_EQ(line ? line->text() : lines->toPlainText(), QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_TRUE(box->toolTip().contains(
        QLocale(QLocale::English).toString((c.boxText.isEmpty() ? c.text : c.boxText).size()) + " characters"))
        << box->toolTip().toStdString();
    if (line)
      line->home(false);
    else
      lines->moveCursor(QTextCursor::Start);
    Type(box, "X");
    if (c.change == kTakenBack) key(box, Qt::Key_Backspace);
    if (c.change == kUndone) key(box, Qt::Key_Z, Qt::ControlModifier);
    if (c.other) {
      auto* other = Box<QLineEdit>(t, c.other);
      other->selectAll();
      Type(other, "Other");
    }
    if (!c.meanwhile.empty()) {
      TempDir::Write(work.file("theirs.py"), "import sys\nf = sys.argv[1]\n" + c.meanwhile);
      int status = 0;
      const std::string out = RunCommand("/usr/bin/python3 '" + work.file("theirs.py") + "' '" + path.toStdString() + "' 2>&1", &status);
      ASSERT_EQ(status, 0) << out;
    }
    t.view.SSCommand[static_cast<size_t>(c.save)]->click();
    if (c.thenSaveComment) {
      // The page shows the item again as the editor's tag now holds it.
      const QString now = c.change == kTyped ? "X" + c.text : c.text;
      EXPECT_EQ(lines->toPlainText(), now.first(c.shown));
      EXPECT_TRUE(box->toolTip().contains(QLocale(QLocale::English).toString(now.size()) + " characters"));
      t.view.TabStrip1->setCurrentIndex(tageditor::kCommentsPage);
      t.view.SSCommand[tageditor::kSaveComment]->click();
    }
    EXPECT_TRUE(env.messages.empty()) << env.messages.front().toStdString();
    const QString saved = readBack(path, c.reader);
    const QString expected = !c.theirs.isEmpty() ? c.theirs : c.change == kTyped ? "X" + c.text : c.text;
    EXPECT_TRUE(saved == expected) << "the file holds " << saved.size() << " characters, " << expected.size()
                                   << " expected; the first difference at "
                                   << std::mismatch(saved.begin(), saved.end(), expected.begin(), expected.end()).first - saved.begin();
    if (c.other) {
      EXPECT_EQ(readBack(path, c.otherReader), "Other");
    }
  }
}
