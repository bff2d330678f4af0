#include "app/Binding.h"

#include "app/Widgets.h"
#include "display/LcdPanel.h"
#include "display/Scroller.h"
#include "platform/ModPublic.h"
#include "platform/ShownText.h"
#include "resources/StringIds.h"
#include "StringTable.h"
#include "ui/Text.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>

#include <memory>

namespace djvp::bind {

namespace {

const char* const kDesignFont = "djvpDesignFont";

// Every text a control hands its widget (caption, entries, tooltip, the
// text of a box) is the part of it a widget can show (ShownText); the
// control keeps the whole text. A drop-down list's edit field shows the
// control's text when it holds that part, or the whole of what the user
// typed there.
bool Shows(const QString& boxText, const QString& text, qsizetype most = kShownTextLength) {
  return boxText == text || boxText == ShownText(text, most);
}

// What a text box shows of its control's text, shared by the box's sync and
// its edit handler: the part, and what the handler last gave the control
// (which the sync then need not compare) with the text it took the place
// of, whose room the next edit reuses (a field of megabytes is made anew at
// every keystroke).
struct BoxText {
  ShownPart part;
  QString given;
  QString spare;
};
using BoxPart = std::shared_ptr<BoxText>;

// Whether the box holds what the control's text stands for.
bool BoxHolds(const BoxText& box, const QString& boxText, const QString& text) {
  return (text.isSharedWith(box.given) && !box.given.isNull()) || StandsFor(box.part, boxText, text);
}

// The control takes the whole text the box's text now stands for.
void TakeEdit(ui::TextBox& c, BoxText& box, const QString& boxText) {
  QString previous = c.text();
  box.given = WholeText(box.part, boxText, std::move(box.spare));
  c.setText(box.given);
  box.spare = std::move(previous);
}

// The line of a box's tooltip that says the box shows only the first part
// of its text: the whole length and that of the rest ("" for a box that
// shows its whole text).
QString PartNote(const ShownPart& part, const QString& whole) {
  const qsizetype rest = part.rest().size();
  if (rest == 0) return {};
  const QLocale numbers(LangOffset == 1000 ? QLocale::Dutch : QLocale::English);
  return ui::T(kStrShowsPartOfText).arg(numbers.toString(whole.size()), numbers.toString(rest));
}

// The shown parts of a list's entries.
QStringList ShownItems(const QStringList& items) {
  QStringList shown;
  shown.reserve(items.size());
  for (const QString& item : items) shown << ShownText(item);
  return shown;
}

// Shown, usable and tooltip of any control; a note (a box's PartNote) goes
// on a line of its own after the tooltip.
void Common(const ui::Control& c, QWidget* w, const QString& note = {}) {
  if (w->isHidden() == c.isVisible()) w->setVisible(c.isVisible());
  w->setEnabled(c.isEnabled());
  QString tip = ShownText(c.toolTip());
  tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (!note.isEmpty()) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + note;
  if (w->toolTip() != tip) w->setToolTip(tip);
}

// Gives the widget the caption unless it shows it already.
void Caption(QWidget* w, const QString& caption, Fit fit) {
  const QString text = ShownText(caption);
  if (w->property("text").toString() == text) return;
  if (fit == Fit::Width) {
    // Fitted from the designed font each time, so a shorter text gets its
    // full size back.
    QVariant design = w->property(kDesignFont);
    if (!design.isValid()) {
      design = QVariant::fromValue(w->font());
      w->setProperty(kDesignFont, design);
    }
    w->setFont(design.value<QFont>());
    modPublic_FitCaptionText(*w, text);
    return;
  }
  w->setProperty("text", text);
}

// The entries and the chosen entry of a drop-down list (signals held back).
void SyncCombo(const ui::ListBox& c, QComboBox* w) {
  QStringList shown;
  for (int i = 0; i < w->count(); ++i) shown << w->itemText(i);
  const QStringList items = ShownItems(c.items());
  if (shown != items) {
    w->clear();
    w->addItems(items);
  }
  w->setCurrentIndex(c.currentIndex());
}

}  // namespace

void Slider(ui::Slider& c, QSlider* w, Track track) {
  auto sync = [&c, w] {
    // A handle the user holds stays where the pointer is.
    if (w->isSliderDown()) return;
    const QSignalBlocker quiet(w);
    w->setRange(c.minimum(), c.maximum());
    w->setValue(c.value());
    w->setSingleStep(c.smallChange());
    w->setPageStep(c.largeChange());
    Common(c, w);
  };
  c.SetView(sync, [w] { w->repaint(); });
  sync();
  w->setTracking(track == Track::Live);
  QObject::connect(w, &QSlider::sliderPressed, w, [&c] { c.setHeld(true); });
  QObject::connect(w, &QSlider::sliderReleased, w, [&c, w, sync] {
    c.setHeld(false);
    // The slider reports where the handle was let go right after this; what
    // code set on the control meanwhile is shown once that is done.
    QMetaObject::invokeMethod(w, sync, Qt::QueuedConnection);
  });
  QObject::connect(w, &QSlider::valueChanged, w, [&c](int v) { c.setValue(v); });
}

void Spinner(ui::Slider& c, QSpinBox* w) {
  auto sync = [&c, w] {
    const QSignalBlocker quiet(w);
    w->setRange(c.minimum(), c.maximum());
    w->setValue(c.value());
    w->setSingleStep(c.smallChange());
    Common(c, w);
  };
  c.SetView(sync, [w] { w->repaint(); });
  sync();
  QObject::connect(w, &QSpinBox::valueChanged, w, [&c](int v) { c.setValue(v); });
}

void Progress(ui::Slider& c, QProgressBar* w) {
  auto sync = [&c, w] {
    // A progress bar repaints at once on a new value; the job that moves it
    // says when it wants a paint (refresh).
    const bool updates = w->updatesEnabled();
    w->setUpdatesEnabled(false);
    w->setRange(c.minimum(), c.maximum());
    w->setValue(c.value());
    w->setUpdatesEnabled(updates);
    Common(c, w);
  };
  c.SetView(sync, [w] {
    if (w->isVisible()) w->repaint();
  });
  sync();
}

void Button(ui::Button& c, QAbstractButton* w, Fit fit) {
  auto sync = [&c, w, fit] {
    Caption(w, c.text(), fit);
    Common(c, w);
  };
  c.SetView(sync, [w] { w->repaint(); });
  sync();
  QObject::connect(w, &QAbstractButton::clicked, w, [&c] { c.click(); });
}

void CheckBox(ui::CheckBox& c, QAbstractButton* w, Fit fit) {
  auto sync = [&c, w, fit] {
    const QSignalBlocker quiet(w);
    w->setChecked(c.isChecked());
    Caption(w, c.text(), fit);
    Common(c, w);
  };
  c.SetView(sync, [w] { w->repaint(); });
  sync();
  QObject::connect(w, &QAbstractButton::toggled, w, [&c](bool on) { c.setChecked(on); });
}

void Option(ui::OptionButton& c, QAbstractButton* w, Fit fit) {
  auto sync = [&c, w, fit] {
    // Choosing a button clears its group's others through their own
    // bindings (the widget group is exclusive).
    if (w->isChecked() != c.isChecked()) w->setChecked(c.isChecked());
    Caption(w, c.text(), fit);
    Common(c, w);
  };
  c.SetView(sync, [w] { w->repaint(); });
  sync();
  QObject::connect(w, &QAbstractButton::toggled, w, [&c](bool on) { c.setChecked(on); });
}

void MenuEntry(ui::Button& c, QAction* w) {
  auto sync = [&c, w] {
    w->setText(ShownText(c.text()));
    w->setVisible(c.isVisible());
    w->setEnabled(c.isEnabled());
  };
  c.SetView(sync);
  sync();
  QObject::connect(w, &QAction::triggered, w, [&c] { c.click(); });
}

void List(ui::ListBox& c, QComboBox* w) {
  auto sync = [&c, w] {
    const QSignalBlocker quiet(w);
    SyncCombo(c, w);
    Common(c, w);
  };
  c.SetView(sync);
  sync();
  // The user's pick runs the list's event, also for the entry already shown.
  QObject::connect(w, &QComboBox::activated, w, [&c](int i) { c.choose(i); });
}

void EditableList(ui::ListBox& c, QComboBox* w) {
  w->setEditable(true);
  w->setInsertPolicy(QComboBox::NoInsert);
  QLineEdit* edit = w->lineEdit();
  auto sync = [&c, w, edit] {
    const QSignalBlocker quiet(w);
    const QSignalBlocker quietEdit(edit);
    SyncCombo(c, w);
    if (!Shows(edit->text(), c.text())) edit->setText(ShownText(c.text()));
    Common(c, w);
  };
  c.SetView(sync);
  sync();
  QObject::connect(w, &QComboBox::activated, w, [&c](int i) { c.choose(i); });
  QObject::connect(edit, &QLineEdit::textEdited, w, [&c](const QString& t) { c.setText(t); });
}

void Tabs(ui::ListBox& c, QTabBar* w, QWidget* body) {
  auto sync = [&c, w, body] {
    const QSignalBlocker quiet(w);
    QStringList shown;
    for (int i = 0; i < w->count(); ++i) shown << w->tabText(i);
    const QStringList items = ShownItems(c.items());
    if (shown != items) {
      while (w->count() > 0) w->removeTab(0);
      for (const QString& caption : items) w->addTab(caption);
    }
    w->setCurrentIndex(c.currentIndex());
    Common(c, w);
    if (body) body->setVisible(c.isVisible());
  };
  c.SetView(sync);
  sync();
  QObject::connect(w, &QTabBar::currentChanged, w, [&c](int i) { c.choose(i); });
}

void List(ui::ListBox& c, QListWidget* w) {
  auto sync = [&c, w] {
    const QSignalBlocker quiet(w);
    QStringList shown;
    for (int i = 0; i < w->count(); ++i) shown << w->item(i)->text();
    const QStringList items = ShownItems(c.items());
    if (shown != items) {
      w->clear();
      w->addItems(items);
    }
    w->setCurrentRow(c.currentIndex());
    Common(c, w);
  };
  c.SetView(sync);
  sync();
  QObject::connect(w, &QListWidget::currentRowChanged, w, [&c](int i) { c.setCurrentIndex(i); });
  QObject::connect(w, &QListWidget::itemDoubleClicked, w, [&c, w](QListWidgetItem* item) { c.doubleClick(w->row(item)); });
}

// A text box shows the first part of its control's text (ShownText) and
// edits that part: what the user changes there goes into the control's text
// with the rest after it unchanged (WholeText), so that a field longer than
// its box keeps its unseen part through every edit, and a text typed and
// taken back is the control's text again, character for character. Code's
// text for the control gives the box its first part anew.
void Text(ui::TextBox& c, QLineEdit* w) {
  const BoxPart box = std::make_shared<BoxText>();
  auto sync = [&c, w, box] {
    const QSignalBlocker quiet(w);
    if (!BoxHolds(*box, w->text(), c.text())) {
      box->part = PartOf(c.text(), kShownTextLength);
      box->given = QString();
      w->setText(box->part.given);
      box->part.held = w->text();
      // A text longer than the box shows from its start.
      w->home(false);
    }
    Common(c, w, PartNote(box->part, c.text()));
  };
  c.SetView(sync);
  sync();
  QObject::connect(w, &QLineEdit::textEdited, w, [&c, box](const QString& t) { TakeEdit(c, *box, t); });
}

void Text(ui::TextBox& c, QPlainTextEdit* w, bool showEnd) {
  const BoxPart box = std::make_shared<BoxText>();
  auto sync = [&c, w, showEnd, box] {
    const QSignalBlocker quiet(w);
    if (!BoxHolds(*box, w->toPlainText(), c.text())) {
      box->part = PartOf(c.text(), kShownLinesLength);
      box->given = QString();
      w->setPlainText(box->part.given);
      box->part.held = w->toPlainText();
      if (showEnd) w->moveCursor(QTextCursor::End);
    }
    Common(c, w, PartNote(box->part, c.text()));
  };
  c.SetView(sync);
  sync();
  QObject::connect(w, &QPlainTextEdit::textChanged, w, [&c, w, box] { TakeEdit(c, *box, w->toPlainText()); });
}

void Label(ui::Caption& c, QLabel* w, Fit fit) {
  auto sync = [&c, w, fit] {
    Caption(w, c.text(), fit);
    Common(c, w);
  };
  c.SetView(sync, [w] {
    if (w->isVisible()) w->repaint();
  });
  sync();
}

void Frame(ui::Control& c, QWidget* w) {
  auto sync = [&c, w] {
    const bool wasHidden = w->isHidden();
    const QString title = ShownText(c.text());
    if (w->property("title").isValid() && w->property("title").toString() != title) w->setProperty("title", title);
    Common(c, w);
    // A panel that appears comes to the front.
    if (wasHidden && c.isVisible()) w->raise();
  };
  c.SetView(sync, [w] {
    if (w->isVisible()) w->repaint();
  });
  sync();
}

void Cell(ui::PictureCell& c, ScrollerCell* w) {
  auto sync = [&c, w] {
    w->SetPictureKey(c.key());
    Common(c, w);
  };
  c.SetView(sync);
  sync();
}

void Meter(ui::LedMeter& c, LcdPanel* w, const MeterLeds& leds) {
  auto sync = [&c, w, &leds] {
    DrawMeterOnScreen(*w, leds, c.lit());
    Common(c, w);
  };
  c.SetView(sync);
  // The meter starts as the display panels drew it.
}

void Curve(ui::CurveEditor& c, CurvePanel* w) {
  auto sync = [&c, w] {
    if (c.drawing() && (!w->CurrentDrawing() || *w->CurrentDrawing() != *c.drawing())) w->SetDrawing(*c.drawing());
    w->setCursor(c.sizingPointer() ? Qt::SizeHorCursor : Qt::ArrowCursor);
    Common(c, w);
  };
  c.SetView(sync);
  sync();
  w->setMouseTracking(true);
  w->MouseDown = [&c](int16_t b, int16_t s, float x, float y) {
    if (c.MouseDown) c.MouseDown(b, s, x, y);
  };
  w->MouseMove = [&c](int16_t b, int16_t s, float x, float y) {
    if (c.MouseMove) c.MouseMove(b, s, x, y);
  };
  w->MouseUp = [&c](int16_t b, int16_t s, float x, float y) {
    if (c.MouseUp) c.MouseUp(b, s, x, y);
  };
}

}  // namespace djvp::bind
