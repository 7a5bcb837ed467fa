#include "gui/work/station_sound.h"

#include <QApplication>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/common/string_table.h"

namespace qzisp::gui {
namespace {

// One note of a tone: its pitch and length, then the silence after it.
struct Note {
  double Hz;
  int Ms;
  int PauseMs;
};

// A failure must be heard across the floor and not be taken for the pass:
// two notes falling a fifth, three times, about 0.8 s. The pass is one short
// rising step, about 0.3 s.
constexpr Note kAlarm[] = {{988, 110, 20}, {659, 110, 40}, {988, 110, 20},
                           {659, 110, 40}, {988, 110, 20}, {659, 160, 0}};
constexpr Note kPass[] = {{784, 110, 10}, {1175, 180, 0}};

// A few milliseconds of fade at both ends of a note keep it from clicking.
constexpr int kFadeMs = 6;
constexpr double kLevel = 0.5 * 32767;

template <std::size_t N>
QByteArray Render(const Note (&notes)[N]) {
  QByteArray out;
  auto put = [&out](double v) {
    const auto s = static_cast<std::int16_t>(std::lround(v));
    out.append(static_cast<char>(s & 0xFF));
    out.append(static_cast<char>((s >> 8) & 0xFF));
  };
  const int fade = StationSound::kSampleRate * kFadeMs / 1000;
  for (const Note& n : notes) {
    const int count = StationSound::kSampleRate * n.Ms / 1000;
    for (int i = 0; i < count; ++i) {
      const double envelope =
          std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(count - 1 - i) / fade});
      put(kLevel * envelope *
          std::sin(2 * std::numbers::pi * n.Hz * i / StationSound::kSampleRate));
    }
    for (int i = 0; i < StationSound::kSampleRate * n.PauseMs / 1000; ++i) put(0);
  }
  return out;
}

}  // namespace

StationSound::StationSound(std::uint16_t langId, QObject* parent)
    : StationSound(QMediaDevices::defaultAudioOutput(), langId, parent) {}

StationSound::StationSound(const QAudioDevice& device, std::uint16_t langId, QObject* parent)
    : QObject(parent), device_(device), langId_(langId) {
  note = [](const QString& text) { qWarning("%s", qPrintable(text)); };
}

StationSound::~StationSound() {
  if (sink_) sink_->stop();
}

QByteArray StationSound::Samples(Tone tone) {
  return tone == Tone::Alarm ? Render(kAlarm) : Render(kPass);
}

StationSound::Way StationSound::Play(Tone tone) {
  const Way way = Start(tone);
  emit played(tone, way);
  return way;
}

StationSound::Way StationSound::Start(Tone tone) {
  if (bell_) {
    Ring(tone);
    return Way::Bell;
  }
  if (device_.isNull()) {
    FallBack(tone,
             QString::fromUtf8(ByLang(langId_, "没有音频输出设备", "no audio output device")));
    return Way::Bell;
  }
  QAudioFormat format;
  format.setSampleRate(kSampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  if (!device_.isFormatSupported(format)) {
    FallBack(tone, QString::fromUtf8(ByLang(langId_, "音频输出设备不支持该格式",
                                            "the audio output does not take the format")));
    return Way::Bell;
  }
  if (sink_) {
    sink_->stop();
    sink_->deleteLater();
    playing_->deleteLater();
  }
  playing_ = new QBuffer(this);
  playing_->setData(Samples(tone));
  playing_->open(QIODevice::ReadOnly);
  sink_ = new QAudioSink(device_, format, this);
  QAudioSink* sink = sink_;
  connect(sink_, &QAudioSink::stateChanged, this, [this, sink, tone](QAudio::State state) {
    // At the end of the samples the device is let go.
    if (state == QAudio::IdleState) sink->stop();
    // A sound server that goes away while the tone plays: the bell from
    // now on, and for this tone.
    if (state == QAudio::StoppedState && !bell_ && sink->error() != QAudio::NoError &&
        sink->error() != QAudio::UnderrunError)
      FallBack(tone, QString::fromUtf8(ByLang(langId_, "音频输出出错", "the audio output failed")));
  });
  sink_->start(playing_);
  if (sink_->error() != QAudio::NoError) {
    sink_->stop();
    FallBack(tone, QString::fromUtf8(
                       ByLang(langId_, "音频输出无法打开", "the audio output cannot be opened")));
    return Way::Bell;
  }
  return Way::Tone;
}

void StationSound::FallBack(Tone tone, const QString& why) {
  bell_ = true;
  if (note)
    note(QString::fromUtf8(
             ByLang(langId_, "报警声改用系统铃声: ", "The alarm uses the system bell: ")) +
         why);
  Ring(tone);
}

void StationSound::Ring(Tone tone) {
  const int rings = tone == Tone::Alarm ? 3 : 1;
  for (int i = 0; i < rings; ++i) QTimer::singleShot(i * 250, qApp, [] { QApplication::beep(); });
}

}  // namespace qzisp::gui
