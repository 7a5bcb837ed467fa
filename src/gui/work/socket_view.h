#pragma once
// SocketView: the work panel as the floor sees it. One large tile per
// socket (port, state, the serial number of its last chip, pass or fail as
// a colour and a word meant to be read from two metres, progress), laid out
// to fill whatever size the window gives it, with the totals and the
// Start / Stop all buttons above the tiles.
//
// The view owns no task: it shows what the work panel's rows show, read
// from them on a short tick while it is visible, and starts and stops
// through the panel. A failed chip flashes its tile and sounds the alarm; a
// batch that ends with every chip passed sounds its own, shorter signal.
//
// UI thread only. The serial number a task's worker reports is handed over
// under a mutex and picked up by the tick.
#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace qzisp {
class Profile;
}

namespace qzisp::gui {

class CWorkFormView;
class StationSound;

// What a tile shows.
struct TileState {
  enum class Kind { NoPort, Idle, Running, NextChip, Passed, Failed };
  Kind State = Kind::NoPort;
  QString Port;    // "COM3"; empty without a port
  QString Detail;  // the row's state text
  QString Serial;  // the last chip's serial number, as programmed
  int Progress = 0, Maximum = 1;
};

class SocketTile : public QWidget {
  Q_OBJECT

 public:
  SocketTile(unsigned index, std::uint16_t langId, QWidget* parent = nullptr);

  void Show(const TileState& state);
  const TileState& State() const { return state_; }
  // A failed tile alternates between its colour and a light one while it
  // flashes.
  void SetFlashing(bool on);
  bool Flashing() const { return flashing_; }
  void ToggleFlash();
  // The big word ("通过", "FAIL", ...) and the background it is drawn on.
  QString Word() const;
  QColor Background() const;
  // The font height the word is drawn in, in pixels.
  int WordPixelHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  unsigned index_;
  std::uint16_t langId_;
  TileState state_;
  bool flashing_ = false;
  bool flashPhase_ = false;
};

class SocketView : public QWidget {
  Q_OBJECT

 public:
  SocketView(CWorkFormView& work, Profile& profile, std::uint16_t langId,
             QWidget* parent = nullptr);
  ~SocketView() override;

  unsigned TileCount() const { return static_cast<unsigned>(tiles_.size()); }
  SocketTile* Tile(unsigned i) const { return i < tiles_.size() ? tiles_[i] : nullptr; }
  QPushButton* StartButton() const { return start_; }
  QPushButton* StopButton() const { return stop_; }
  QLabel* TotalsText() const { return totals_; }
  QCheckBox* AlarmBox() const { return alarm_; }

  // The signals the view sounds: an alarm tone for a failure, a shorter
  // tone for a batch that passed whole (StationSound, made at the first
  // signal; the system bell where the station has no sound). Tests record
  // them.
  enum class Sound { Failure, AllPassed };
  std::function<void(Sound)> play;
  // Told once when the system bell stands in for the tones (the main
  // window shows it in its status bar).
  std::function<void(const QString&)> soundNote;
  // What play sounds through: made on the default audio output at the
  // first signal unless given (the view takes it over).
  StationSound& Tones();
  void SetSound(StationSound* sound);
  // Whether the alarm sounds ("Alarm" in [Settings], on unless 0).
  bool AlarmOn() const;

  // Reads every row now (the tick does this while the view is shown).
  void Refresh();

  // How many columns and rows n tiles take in a w × h area so that the
  // tiles are as large as possible while keeping a readable shape.
  struct Grid {
    int Columns = 1, Rows = 1;
  };
  static Grid GridFor(int n, int w, int h);

  static constexpr int kRefreshMs = 100;
  static constexpr int kFlashMs = 400;
  // How long a failed tile flashes; it keeps its red afterwards.
  static constexpr int kFlashTicks = 15;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Reported;
  void LayoutTiles();
  void OnCountersAdvanced(unsigned task, unsigned passed, unsigned failed);
  void OnBatchRunning(bool running);
  void OnFlashTick();
  void Ring(Sound s);

  CWorkFormView& work_;
  Profile& profile_;
  std::uint16_t langId_;
  std::shared_ptr<Reported> reported_;
  QWidget* bar_;
  QLabel* totals_;
  QPushButton* start_;
  QPushButton* stop_;
  QCheckBox* alarm_;
  std::vector<SocketTile*> tiles_;
  std::vector<int> flashLeft_;
  QTimer* refresh_;
  QTimer* flash_;
  bool batchFailed_ = false;
  StationSound* sound_ = nullptr;
};

}  // namespace qzisp::gui
