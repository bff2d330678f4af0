/*
 * Keeps the automix panel, the stored settings and MainState's mix fields in step. Each control's
 * handler copies the control's value into its MainState field where it has one, then writes the
 * value back to storage at once. LoadMixerSettings reads the stored values into the fields and
 * controls, reusing MixerTime_ValueChanged and MixPreview_Click so the label and curve come out as
 * a user's change would leave them. A stored time, switch or curve point that does not parse
 * leaves its field as it stood.
 */
#include "decks/AutomixSettings.h"

#include "decks/MixerCurve.h"
#include "decks/MixerSliders.h"
#include "decks/Volumes.h"
#include "resources/StringIds.h"
#include "ui/MainState.h"
#include "ui/SettingsKeys.h"
#include "ui/SettingsValue.h"
#include "ui/Text.h"

namespace djvp::mixer {

void MixerTime_ValueChanged(MainState& s) {
  // The slider's value is the crossfade time in seconds, and the label shows it followed by the
  // translated word for seconds.
  s.MixTime = static_cast<int16_t>(s.MixerTime.value());
  s.lblTime.setText(QString::number(s.MixTime) + QLatin1Char(' ') + ui::T(kStrSeconds));
  keys::Save(keys::kMixTime, QString::number(s.MixTime));
}

void Check1_Click(MainState& s, int index) {
  if (index < 0 || index > 3) return;
  const bool on = s.Check1[static_cast<size_t>(index)].isChecked();
  // The checkbox index picks the field by this array's order: 0 AutomixOn, 1 AutoGainOn, 2
  // AutoBPMOn, 3 UseMixPoints. The range check above keeps the index inside it.
  bool* fields[4] = {&s.AutomixOn, &s.AutoGainOn, &s.AutoBPMOn, &s.UseMixPoints};
  *fields[index] = on;
  if (index == ctl::kAutomix) {
    // The volumes of playing songs stay as they are; only a deck the timer
    // left silent beside nothing heard takes its slider (SettleVolumes).
    const decks::SettleAfter settle(s);
    // With Auto Mix on, the manual crossfader and its label are hidden; they show again when it
    // goes off.
    s.Slider1.setVisible(!on);
    s.SCLabel1[ctl::kLblCrossfader].setVisible(!on);
  }
  // Stored as "1" or "0", the form LoadMixerSettings reads back through SettingToBool.
  keys::Save(keys::kAutomixSwitches[static_cast<size_t>(index)], on ? QStringLiteral("1") : QStringLiteral("0"));
}

void AutomationSlider_ValueChanged(MainState& s, int index) {
  if (index < 0 || index > 1) return;
  keys::Save(keys::kAutomationSliders[static_cast<size_t>(index)],
             QString::number(s.AutomationSlider[static_cast<size_t>(index)].value()));
}

void LoadMixerSettings(MainState& s) {
  // Crossfade time.
  if (const auto v = SettingToInt16(keys::Get(keys::kMixTime, QStringLiteral("20")))) s.MixTime = *v;
  s.MixerTime.setValue(s.MixTime);
  // Called directly so the label shows the loaded time and the value is stored again, whether or
  // not setValue raised the slider's own handler.
  MixerTime_ValueChanged(s);

  // Automix switches.
  auto readSwitch = [&](int box, const char* defaultValue, bool& field) {
    if (const auto v = SettingToBool(keys::Get(keys::kAutomixSwitches[static_cast<size_t>(box)], QLatin1String(defaultValue))))
      field = *v;
    // The checkbox is set from the field even when the stored text did not parse, so it always
    // shows the field's current value.
    s.Check1[static_cast<size_t>(box)].setChecked(field);
  };
  readSwitch(ctl::kAutomix, "1", s.AutomixOn);
  // The crossfader's visibility follows the loaded Auto Mix switch as Check1_Click would set it,
  // without that handler's settle guard or save.
  s.Slider1.setVisible(!s.AutomixOn);
  s.SCLabel1[ctl::kLblCrossfader].setVisible(!s.AutomixOn);
  readSwitch(ctl::kAutoBPM, "0", s.AutoBPMOn);
  readSwitch(ctl::kAutoGain, "1", s.AutoGainOn);
  readSwitch(ctl::kMixPoints, "0", s.UseMixPoints);

  // Automation sliders.
  for (size_t k = 0; k < 2; ++k)
    if (const auto v = SettingToInt16(keys::Get(keys::kAutomationSliders[k], QStringLiteral("10"))))
      s.AutomationSlider[k].setValue(*v);

  // Crossfade curve: a preset, or the user's own curve (100).
  const auto preview = SettingToDouble(keys::Get(keys::kPreview, QStringLiteral("2")));
  // A stored 100, or text that does not parse as a number, selects the user's own curve from its
  // four stored points; any other value is taken as a preset index.
  if (preview && *preview != 100.0) {
    // The double goes back to text with 17 significant digits so SettingToInt16 sees the exact
    // stored value, e.g. 2 → "2" → MixPreview_Click(s, 2).
    if (const auto index = SettingToInt16(QString::number(*preview, 'g', 17))) MixPreview_Click(s, *index);
  } else {
    auto readPoint = [&](const keys::Key& key, const char* defaultValue, int16_t& field) {
      if (const auto v = SettingToInt16(keys::Get(key, QLatin1String(defaultValue)))) field = *v;
    };
    readPoint(keys::kMixLeftD, "100", s.MixLeftD);
    readPoint(keys::kMixRightD, "0", s.MixRightD);
    readPoint(keys::kMixLeftU, "10", s.MixLeftU);
    readPoint(keys::kMixRightU, "90", s.MixRightU);
    // Drawn once, after all four points are read, from the stored points or their defaults (100,
    // 0, 10, 90).
    DrawCrossfadeCurve(s);
  }
}

}  // namespace djvp::mixer
