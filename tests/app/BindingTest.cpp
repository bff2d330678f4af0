// The window's widgets and the state's controls, both ways: what code sets on
// a control shows on its widget without coming back as a user's change, and
// what the user does to a widget reaches the control and its handler.
#include "WindowTestEnv.h"

#include "app/Binding.h"
#include "display/Scroller.h"
#include "platform/Grid.h"
#include "platform/ShownText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

using namespace djvp;

QT_BEGIN_NAMESPACE
// A text in a failure message: its length and its first characters.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << s.size() << " characters \"" << s.first(std::min<qsizetype>(s.size(), 60)).toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

TEST(Binding, SlidersAndSpinnersBothWays) {
  ui::Slider c(0, 100, 10);
  QSlider w;
  int events = 0;
  c.Change = [&] { ++events; };
  bind::Slider(c, &w);
  EXPECT_EQ(w.value(), 10);
  EXPECT_EQ(w.maximum(), 100);
  // Code: the widget follows, the handler runs once.
  c.setValue(40);
  EXPECT_EQ(w.value(), 40);
  EXPECT_EQ(events, 1);
  c.setMaximum(30);
  EXPECT_EQ(w.maximum(), 30);
  EXPECT_EQ(w.value(), 30);
  EXPECT_EQ(events, 2);
  // The user: the control follows and raises its event.
  w.triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(c.value(), 29);
  EXPECT_EQ(events, 3);
  // Held back by code: the widget shows it, no event.
  {
    const ui::EventBlocker quiet(c);
    c.setValue(5);
  }
  EXPECT_EQ(w.value(), 5);
  EXPECT_EQ(events, 3);

  ui::Slider spin(0, 52, 26);
  QSpinBox box;
  bind::Spinner(spin, &box);
  box.setValue(30);  // as typed
  EXPECT_EQ(spin.value(), 30);
  spin.setValue(12);
  EXPECT_EQ(box.value(), 12);
}

// A seek slider: a drag reaches the control once, where the handle is let
// go, never on the way; code does not pull a held handle away.
TEST(Binding, ASeekSliderTakesADragWhereItIsLetGo) {
  ui::Slider c(0, 300, 50);
  QSlider w(Qt::Horizontal);
  std::vector<int> seeks;
  c.Change = [&] { seeks.push_back(c.value()); };
  bind::Slider(c, &w, bind::Track::OnRelease);
  w.setSliderDown(true);
  EXPECT_TRUE(c.isHeld());
  for (int at : {60, 120, 180}) w.setSliderPosition(at);
  {
    const ui::EventBlocker quiet(c);
    c.setValue(51);  // the playback timer showing the song's place
  }
  EXPECT_EQ(w.sliderPosition(), 180);
  EXPECT_TRUE(seeks.empty());
  w.setSliderDown(false);
  EXPECT_FALSE(c.isHeld());
  EXPECT_EQ(seeks, std::vector<int>{180});
  EXPECT_EQ(c.value(), 180);
}

TEST(Binding, ButtonsBoxesListsTextsAndCaptions) {
  ui::Button b;
  QPushButton pb;
  int clicks = 0;
  b.Click = [&] { ++clicks; };
  bind::Button(b, &pb);
  pb.click();
  EXPECT_EQ(clicks, 1);
  b.setEnabled(false);
  EXPECT_FALSE(pb.isEnabled());
  b.setVisible(false);
  EXPECT_TRUE(pb.isHidden());

  ui::CheckBox c;
  QCheckBox cb;
  int toggles = 0;
  c.Click = [&] { ++toggles; };
  bind::CheckBox(c, &cb);
  cb.click();
  EXPECT_TRUE(c.isChecked());
  c.setChecked(false);
  EXPECT_FALSE(cb.isChecked());
  EXPECT_EQ(toggles, 2);

  ui::ListBox l;
  QComboBox combo;
  int picks = 0;
  l.Click = [&] { ++picks; };
  l.addItems({"One", "Two"});
  bind::List(l, &combo);
  EXPECT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.currentIndex(), -1);
  l.setCurrentIndex(1);
  EXPECT_EQ(combo.currentIndex(), 1);
  EXPECT_EQ(picks, 1);
  emit combo.activated(1);  // the user picks the entry already shown
  EXPECT_EQ(picks, 2);
  l.clear();
  EXPECT_EQ(combo.count(), 0);

  ui::TextBox t;
  QLineEdit edit;
  bind::Text(t, &edit);
  edit.setText("ab");  // as typed: the edit reports the user's text
  emit edit.textEdited("ab");
  EXPECT_EQ(t.text(), "ab");
  t.setText("xyz");
  EXPECT_EQ(edit.text(), "xyz");
}

// A text of megabytes (a tag's value) reaches every kind of widget as its
// first part (ShownText), and the control keeps it whole; what the user
// types into a box that shows such a part changes that part, and the rest
// follows it in the control.
TEST(Binding, WidgetsAreGivenTheFirstPartOfALongTextAndControlsKeepItWhole) {
  const QString whole = QStringLiteral("a; ").repeated(1 << 20);
  const QString shown = ShownText(whole);
  ASSERT_LT(shown.size(), whole.size());

  ui::TextBox t;
  QLineEdit edit;
  edit.setMaxLength(INT_MAX);
  bind::Text(t, &edit);
  t.setText(whole);
  EXPECT_EQ(edit.text(), shown);
  EXPECT_EQ(edit.cursorPosition(), 0) << "a long text shows from its start";
  EXPECT_EQ(t.text(), whole);
  t.setToolTip(whole);
  // The box's own line, that it shows a part, follows the tooltip's part.
  EXPECT_EQ(edit.toolTip().section(QLatin1Char('\n'), 0, 0), shown);
  EXPECT_TRUE(edit.toolTip().section(QLatin1Char('\n'), 1).startsWith("This box shows the first part")) << edit.toolTip().sliced(shown.size()).toStdString();
  edit.end(false);
  edit.insert(QStringLiteral("!"));  // as typed: the box shows what the user typed
  EXPECT_EQ(t.text(), shown + QLatin1Char('!') + whole.sliced(shown.size()));
  EXPECT_EQ(edit.text(), shown + QLatin1Char('!'));
  t.setText(whole);  // code: the first part again
  EXPECT_EQ(edit.text(), shown);

  // A box of several lines is given more (honest lyrics whole).
  const QString shownLines = ShownText(whole, kShownLinesLength);
  ASSERT_GT(shownLines.size(), shown.size());
  ASSERT_LT(shownLines.size(), whole.size());
  ui::TextBox lines;
  QPlainTextEdit box;
  bind::Text(lines, &box, false);
  lines.setText(whole);
  EXPECT_EQ(box.toPlainText(), shownLines);
  EXPECT_EQ(lines.text(), whole);
  box.moveCursor(QTextCursor::End);
  box.insertPlainText(QStringLiteral("!"));
  EXPECT_EQ(lines.text(), shownLines + QLatin1Char('!') + whole.sliced(shownLines.size()));
  EXPECT_EQ(box.toPlainText(), shownLines + QLatin1Char('!'));

  for (const bind::Fit fit : {bind::Fit::No, bind::Fit::Width}) {
    ui::Caption c;
    QLabel label;
    label.resize(200, 20);
    bind::Label(c, &label, fit);
    c.setText(whole);
    EXPECT_EQ(label.text(), shown);
  }
  ui::Button b;
  QPushButton button;
  bind::Button(b, &button);
  b.setText(whole);
  EXPECT_EQ(button.text(), shown);

  ui::ListBox l;
  QComboBox combo;
  bind::EditableList(l, &combo);
  l.addItems({QStringLiteral("1"), whole});
  l.setText(whole);
  ASSERT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.itemText(1), shown);
  EXPECT_EQ(combo.lineEdit()->text(), shown);
  EXPECT_EQ(l.itemText(1), whole);
  ui::ListBox entries;
  QListWidget list;
  bind::List(entries, &list);
  entries.addItem(whole);
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.item(0)->text(), shown);
}

// A box that shows the first part of a longer text edits that part: every
// way the user changes it (typing, deleting, pasting, undoing, taking a
// change back) reaches the control with the rest of the text after it as it
// was, and a text typed and taken back is the control's text again,
// character for character (its CR LF line ends and no-break spaces too).
// The box's tooltip says it shows a part, and of how long a text.
TEST(Binding, ABoxEditsTheShownPartOfALongTextAndTheRestFollowsUnchanged) {
  auto key = [](QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, m, text);
    QCoreApplication::sendEvent(w, &press);
  };
  auto type = [&](QWidget* w, const QString& text) { key(w, Qt::Key_unknown, Qt::NoModifier, text); };
  const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xB5");  // one character of two halves
  // Words of varied text, so that a piece moved or lost shows; a character
  // of two halves across the line box's cut.
  QString line;
  for (int i = 0; line.size() < 12000; ++i) line += QStringLiteral("w%1 ").arg(i, 5, 10, QLatin1Char('0'));
  line.truncate(12000);
  line.replace(kShownTextLength - 1, 2, pair);
  // Lines ending CR LF, the cut between a CR and its LF, a no-break space
  // in the first line.
  QString lines = QStringLiteral("x") + QChar(QChar::Nbsp);
  for (int i = 0; lines.size() < 70000; ++i) lines += QStringLiteral("line %1 of the lyrics\r\n").arg(i, 5, 10, QLatin1Char('0'));
  while (lines.at(kShownLinesLength - 1) != QLatin1Char('\r')) lines.prepend(QLatin1Char('y'));

  struct Case {
    const char* name;
    bool lineBox;  // else the box of several lines
    std::function<void(QWidget*)> act;
    std::function<QString(const QString& whole, qsizetype shown)> expect;
  };
  auto lineEdit = [](QWidget* w) { return static_cast<QLineEdit*>(w); };
  auto plain = [](QWidget* w) { return static_cast<QPlainTextEdit*>(w); };
  const Case cases[] = {
      {"typed at the start", true, [&](QWidget* w) { lineEdit(w)->home(false), type(w, "X"); },
       [](const QString& whole, qsizetype) { return "X" + whole; }},
      {"typed and taken back", true, [&](QWidget* w) { lineEdit(w)->home(false), type(w, "X"), key(w, Qt::Key_Backspace); },
       [](const QString& whole, qsizetype) { return whole; }},
      {"typed and undone", true, [&](QWidget* w) { lineEdit(w)->home(false), type(w, "X"), key(w, Qt::Key_Z, Qt::ControlModifier); },
       [](const QString& whole, qsizetype) { return whole; }},
      {"pasted in the middle", true,
       [&](QWidget* w) { lineEdit(w)->setCursorPosition(100), lineEdit(w)->insert(QStringLiteral("pasted")); },
       [](const QString& whole, qsizetype) { return whole.first(100) + "pasted" + whole.sliced(100); }},
      {"deleted to the end of the shown part", true,
       [&](QWidget* w) { lineEdit(w)->setCursorPosition(8000), key(w, Qt::Key_End, Qt::ShiftModifier), key(w, Qt::Key_Delete); },
       [](const QString& whole, qsizetype shown) { return whole.first(8000) + whole.sliced(shown); }},
      {"typed at the end of the shown part", true, [&](QWidget* w) { lineEdit(w)->end(false), type(w, "X"); },
       [](const QString& whole, qsizetype shown) { return whole.first(shown) + "X" + whole.sliced(shown); }},
      {"all of the box deleted", true, [&](QWidget* w) { lineEdit(w)->selectAll(), key(w, Qt::Key_Delete); },
       [](const QString& whole, qsizetype shown) { return whole.sliced(shown); }},
      {"lines: typed at the start", false, [&](QWidget* w) { plain(w)->moveCursor(QTextCursor::Start), type(w, "X"); },
       [](const QString& whole, qsizetype) { return "X" + whole; }},
      {"lines: typed and taken back", false,
       [&](QWidget* w) { plain(w)->moveCursor(QTextCursor::Start), type(w, "X"), key(w, Qt::Key_Backspace); },
       [](const QString& whole, qsizetype) { return whole; }},
      {"lines: a line added in the middle", false,
       [&](QWidget* w) {
         QTextCursor c = plain(w)->textCursor();
         c.setPosition(200);
         plain(w)->setTextCursor(c);
         type(w, "new"), key(w, Qt::Key_Return);
       },
       // The new line's end comes as the box gives it; the others stay CR LF.
       [&](const QString& whole, qsizetype) {
         const qsizetype at = 200 + QStringView(whole).first(200).count(QStringLiteral("\r\n"));
         return whole.first(at) + "new\n" + whole.sliced(at);
       }},
      {"lines: typed at the end of the shown part", false, [&](QWidget* w) { plain(w)->moveCursor(QTextCursor::End), type(w, "X"); },
       [](const QString& whole, qsizetype shown) { return whole.first(shown) + "X" + whole.sliced(shown); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::TextBox t;
    std::unique_ptr<QWidget> w;
    const QString whole = c.lineBox ? line : lines;
    if (c.lineBox) {
      auto* e = new QLineEdit;
      e->setMaxLength(INT_MAX);
      w.reset(e);
      bind::Text(t, e);
    } else {
      auto* e = new QPlainTextEdit;
      w.reset(e);
      bind::Text(t, e, false);
    }
    t.setText(whole);
    auto boxText = [&] { return c.lineBox ? lineEdit(w.get())->text() : plain(w.get())->toPlainText(); };
    // The line box stops before the character of two halves, the box of
    // lines before the CR whose LF it would leave out (and shows its line
    // ends as "\n").
    const qsizetype shown = c.lineBox ? kShownTextLength - 1 : kShownLinesLength - 1;
    const QString shownPart = QString(whole.first(shown)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    EXPECT_EQ(boxText(), shownPart);
    EXPECT_EQ(w->toolTip(), QStringLiteral("This box shows the first part of a text of %1 characters; the %2 characters after it are kept as they are.")
                                .arg(QLocale(QLocale::English).toString(whole.size()), QLocale(QLocale::English).toString(whole.size() - shown)));
    c.act(w.get());
    const QString expected = c.expect(whole, shown);
    EXPECT_TRUE(t.text() == expected) << "the control holds " << t.text().size() << " characters, "
                                       << expected.size() << " expected; the first difference at "
                                       << std::mismatch(t.text().begin(), t.text().end(), expected.begin(), expected.end()).first - t.text().begin();
    // Code's text for the control reaches the box as its first part again.
    t.setText(QStringLiteral("short"));
    EXPECT_EQ(boxText(), "short");
    EXPECT_EQ(w->toolTip(), "");
    t.setText(whole);
    EXPECT_EQ(boxText(), shownPart);
  }
  // In Dutch, with the numbers as Dutch writes them.
  LangOffset = 1000;
  ui::TextBox t;
  QLineEdit e;
  bind::Text(t, &e);
  t.setText(line);
  LangOffset = 0;
  EXPECT_EQ(e.toolTip(), "Dit vak toont het eerste deel van een tekst van 12.000 tekens; de 3.809 tekens erna blijven zoals ze zijn.");
}

TEST(Binding, FittedCaptionsShrinkToTheirWidthAndGrowBack) {
  ui::Caption c;
  QLabel label;
  QFont font = label.font();
  font.setPointSize(12);
  label.setFont(font);
  label.resize(80, 20);
  bind::Label(c, &label, bind::Fit::Width);
  c.setText(QStringLiteral("A caption much too long for its label"));
  EXPECT_EQ(label.text(), c.text());
  EXPECT_LT(label.font().pointSizeF(), 12);
  c.setText(QStringLiteral("Short"));
  EXPECT_EQ(label.font().pointSizeF(), 12) << "a short caption gets the designed size back";
}

TEST(Binding, ProgressPaintsWhenAskedAndCellsShowTheirPicture) {
  ui::Slider c(0, 100, 0);
  QProgressBar bar;
  bind::Progress(c, &bar);
  c.setValue(42);
  EXPECT_EQ(bar.value(), 42);
  c.refresh();  // paints at once; nothing to see offscreen but no harm

  ui::PictureCell cell;
  ScrollerCell w;
  bind::Cell(cell, &w);
  cell.setKey(QStringLiteral("ico65"));
  EXPECT_EQ(w.PictureKey(), "ico65");
  cell.setVisible(false);
  EXPECT_TRUE(w.isHidden());
}

TEST(Binding, WindowControlsAreTheStatesControls) {
  WindowTestEnv env;
  auto w = env.Open();
  MainState& s = w->State();
  // A few of each kind, both ways.
  s.Volume1.setValue(33);
  EXPECT_EQ(w->view.Volume1->value(), 33);
  s.Position1.setMaximum(7);
  EXPECT_EQ(w->view.Position1->maximum(), 7);
  w->view.Check1[2]->click();
  EXPECT_EQ(s.Check1[2].isChecked(), s.AutoBPMOn);
  EXPECT_EQ(env.Get("Settings", "AutoBPM"), s.AutoBPMOn ? "1" : "0");
  s.cTime[1].setText(" 01:02.03");
  EXPECT_EQ(w->view.cTime[1]->text(), " 01:02.03");
  s.Image1[25].setKey(QStringLiteral("ico66"));
  s.Image1[25].setVisible(true);
  EXPECT_EQ(w->view.Image1[25]->PictureKey(), "ico66");
  EXPECT_EQ(w->view.Image1[25]->parentWidget(), w->view.pctScroller[1]);
  EXPECT_FALSE(w->view.Image1[25]->isHidden());
  s.SetStatusPanelText(3, "status");
  EXPECT_EQ(w->view.StatusPanel[2]->text(), "status");
  EXPECT_EQ(s.PlayListView[0]->parentWidget(), w->view.Frame[0]);
  EXPECT_EQ(s.DummyPlaylist->parentWidget(), w->view.fraSearch);
}

TEST(Binding, MouseOnTheCurvePanelReachesTheEditorInItsUnits) {
  WindowTestEnv env;
  auto w = env.Open();
  CurvePanel* panel = w->view.pctDimmer;
  ASSERT_EQ(panel->size(), QSize(255, 100));
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, at, panel->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &e);
  };
  // MixRightU's handle (90..95, top): pixel x 92 / 100 * 254, y near the top.
  const QPointF grab = panel->Map(92, 250);
  const QPointF to = panel->Map(70, 250);
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(w->State().pctDimmer.DragRightU);
  send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(panel->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(panel->CurrentDrawing()->rightU, 70);
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(w->State().MixRightU, 70);
  EXPECT_EQ(env.Get("Mixer", "MixRightU"), "70");
}

}  // namespace
