#pragma once
// StationSound: the two short tones of the socket view, made here as
// samples (nothing to ship or find at run time) and played on the default
// audio output: a falling two-note warble for a failed chip, one rising
// chime for a batch that passed whole.
//
// A station without sound (no audio device, no sound server, a session
// without audio rights) rings the system bell instead, in the old patterns
// (three rings for a failure, one for a pass), and says so once through
// note. Nothing here waits for the device: a tone that cannot start falls
// back at once.
//
// UI thread only.
#include <QAudioDevice>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAudioSink;
class QBuffer;

namespace qzisp::gui {

class StationSound : public QObject {
  Q_OBJECT

 public:
  enum class Tone { Alarm, Pass };
  enum class Way { Tone, Bell };
  Q_ENUM(Tone)
  Q_ENUM(Way)

  // On the system's default audio output.
  explicit StationSound(std::uint16_t langId, QObject* parent = nullptr);
  // On this output; a null device is a station without sound.
  StationSound(const QAudioDevice& device, std::uint16_t langId, QObject* parent = nullptr);
  ~StationSound() override;

  // Starts the tone (a tone still sounding stops) and returns whether the
  // tone or the bell sounds.
  Way Play(Tone tone);
  // The bell stands in for the tones (from the first failed start on).
  bool UsesBell() const { return bell_; }

  // Told once, when the bell first stands in; qWarning unless replaced.
  std::function<void(const QString&)> note;

  // Each Play, with what sounded.
 signals:
  void played(Tone tone, Way way);

 public:
  // The samples: signed 16-bit, one channel, at kSampleRate.
  static QByteArray Samples(Tone tone);
  static constexpr int kSampleRate = 22050;

 private:
  Way Start(Tone tone);
  void FallBack(Tone tone, const QString& why);
  void Ring(Tone tone);

  QAudioDevice device_;
  std::uint16_t langId_;
  bool bell_ = false;
  QAudioSink* sink_ = nullptr;
  QBuffer* playing_ = nullptr;
};

}  // namespace qzisp::gui
