#pragma once
// CQzComm: the protocol engine base. An engine turns the programming task's
// steps (handshake, identify, erase, write, read, finish) into the byte
// exchanges of one ISP generation over one transport, which it owns.
//
// Every operation returns true for success; there are no error codes (the
// task turns a false into its own message). A false leaves the engine
// usable. Engines never print; QZISP_TRACE=1 traces the bytes at the
// transport.
//
// Threads: an engine and its transport are used only by the worker thread of
// the task that owns them. The task's UI thread only writes the stop flag,
// which the engines poll at their defined points.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/protocol/isp_v02_commands.h"
#include "core/transport/usb_interface.h"

namespace qzisp {

// The adapter command set, understood by programmer adapters only
// (IsAdapter). Everything else an adapter passes through to the chip.
namespace adapter {
inline constexpr std::uint8_t kStop[] = {'2', 'S', 'T', 'O',
                                         'P'};       // one byte comes back, unexamined
inline constexpr std::uint8_t kPowerCommand = 0x70;  // 'p' + power byte; 0x03 comes back
inline constexpr std::uint8_t kBaudCommand = 0x31;   // '1' + u32 LE target baud; no reply
inline constexpr std::uint8_t kReady = 0x03;
// Power byte bits.
inline constexpr std::uint8_t kPowerOff = 0x00;
inline constexpr std::uint8_t kSupply33 = 0x01;
inline constexpr std::uint8_t kSupply50 = 0x02;
inline constexpr std::uint8_t kFailLamp = 0x04;
inline constexpr std::uint8_t kPassLamp = 0x08;
inline constexpr std::uint8_t kPowerCode33 = 0x0D;  // supply on, both status bits set
inline constexpr std::uint8_t kPowerCode50 = 0x0E;
inline constexpr std::uint32_t kStopReplyReads = 20;
// How long an adapter may take to report ready after a power command. A live
// one answers within milliseconds; the bound only decides how soon a dead or
// unplugged adapter is given up, and a power cycle waits for it twice.
inline constexpr std::chrono::milliseconds kReadyWait{3000};
// A wait longer than this is written to the log, once.
inline constexpr std::chrono::milliseconds kReadyNotice{1000};
inline constexpr char kReadyNoticeText[] = "waiting for the adapter…";
// The same notice as a Chinese operator reads it in the task's log.
inline constexpr char kReadyNoticeTextChinese[] = "正在等待适配器…";
}  // namespace adapter

// The supply-off time of a power cycle ("OffOnTime"), ms: longer would hold
// a row for minutes with nothing to show for it.
inline constexpr std::int32_t kMaxOffOnTimeMs = 10000;
inline constexpr bool ValidOffOnTime(long long ms) {
  return ms >= 0 && ms <= kMaxOffOnTimeMs;
}

inline constexpr std::size_t kFrameBufferSize = 260;

// How late an adapter may answer. A USB serial adapter under load, behind a
// hub or on a busy host answers tens of milliseconds late, and every wait for
// a reply gives it this long (plus the reply's own time on the line). Beyond
// it a reply counts as lost: the engines then fail the step rather than take
// a late answer for the reply to a later frame.
inline constexpr std::chrono::milliseconds kReplyWait{300};
// The longest the engines wait for a talking line to fall quiet.
inline constexpr std::chrono::milliseconds kSettleLimit{3000};

class CQzComm {
 public:
  // Takes ownership of the transport.
  explicit CQzComm(std::unique_ptr<UsbInterface> transport);
  virtual ~CQzComm();
  CQzComm(const CQzComm&) = delete;
  CQzComm& operator=(const CQzComm&) = delete;

  // --- operations, in the program's slot order ---
  virtual bool IsOpen();
  virtual bool Handshake(std::uint32_t tries, std::uint8_t voltage);
  virtual bool Reserved();
  virtual bool GetVersionAndOrder();
  // out must hold 255 bytes; outLength receives the count.
  virtual bool GetModel(std::uint8_t* out, std::uint8_t* outLength);
  // sectors null: the whole area.
  virtual bool EraseCode(const std::uint8_t* sectors, std::uint8_t count);
  virtual bool EraseOption(const std::uint8_t* sectors, std::uint8_t count);
  virtual bool ReadCode(std::uint8_t* buf, std::uint32_t address, std::uint8_t length);
  virtual bool ReadEEPROM(std::uint8_t* buf, std::uint32_t address, std::uint8_t length);
  virtual bool ReadOption(std::uint8_t* buf, std::uint32_t address, std::uint8_t length);
  virtual bool WriteCode(const std::uint8_t* data, std::uint32_t address, std::uint8_t length);
  virtual bool WriteOption(const std::uint8_t* data, std::uint32_t address, std::uint8_t length);
  virtual bool WriteEEPROM(const std::uint8_t* data, std::uint32_t address, std::uint8_t length);
  virtual bool Finish();
  virtual bool FinishAlt();

  // --- shared, non-virtual ---
  // Copies the frame into TxFrame (so it can be sent again), records its
  // length and writes it. false when the transport is closed, the frame is
  // longer than TxFrame or the transport did not take the whole frame.
  [[nodiscard]] bool SendFrame(const std::uint8_t* frame, std::uint32_t length);
  // Reads until length bytes are in, with at most `attempts` transport reads.
  bool ReadExact(std::uint8_t* buffer, std::uint32_t length, std::uint32_t attempts);
  // Reads length bytes; false when `wait` passes on the transport's clock
  // without a byte arriving, or the port goes.
  bool ReadWithin(std::uint8_t* buffer, std::uint32_t length, std::chrono::milliseconds wait);
  // The wait for a reply of `bytes` bytes: the adapter's lateness and the
  // bytes' time on the line at BaudRate.
  std::chrono::milliseconds ReplyWait(std::uint32_t bytes) const;
  // Reads and drops what arrives until the line has been quiet for `wait`
  // (kSettleLimit at most), then drops unread input: the answers to frames
  // whose own wait ended before they came. Returns the number of bytes
  // dropped.
  std::uint32_t Settle(std::chrono::milliseconds wait);
  // Waits for the adapter's 0x03, at most `bound` on the transport's clock;
  // false at once when the stop flag is set, unless `stoppable` is false (the
  // power-off at the end of a stopped cycle must still reach the adapter). A
  // time-out is described in Fault, naming the command that went unanswered.
  bool WaitAdapterReady(std::chrono::milliseconds bound = adapter::kReadyWait,
                        bool stoppable = true);
  // CRC-16/XMODEM from `initial`. A frame check over a length byte n and n
  // data bytes is Crc16(CrcSeed(n), data, n).
  static std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* data, std::uint32_t length);
  static std::uint16_t CrcSeed(std::uint8_t n);

  // --- adapter commands and supply control ---
  // "2STOP", then its reply byte is read and dropped.
  bool AdapterStop();
  // 'p' + power byte, then WaitAdapterReady(bound, stoppable).
  bool AdapterPower(std::uint8_t powerByte, std::chrono::milliseconds bound = adapter::kReadyWait,
                    bool stoppable = true);
  // A pause on the transport's clock that ends at once on a stop; false when
  // stopped.
  bool Pause(std::chrono::milliseconds pause);
  // '1' + BaudRate, little-endian; nothing comes back.
  bool AdapterTargetBaud();
  // Supply off for OffOnTime ms and on again; run by the handshakes at every
  // tenth try. false when stopped or when an adapter did not report ready.
  bool PowerCycle();
  // The start of handshake try i (from 1) shared by both generations: false
  // when the port is gone, a stop was asked for or the power cycle of every
  // tenth try failed; the reply byte cleared and unread input dropped.
  bool BeginHandshakeTry(std::uint32_t i);
  // What the task does right after Open and Choice: supply voltage on RTS,
  // DTR off/on, and on adapters the power and target-baud commands (sets
  // PowerCode). voltage: 0 = 5.0 V, 1 = 3.3 V. false when stopped or when an
  // adapter did not report ready (Fault says which command).
  bool PowerUp(std::uint8_t voltage);
  // The end of a cycle after Finish: adapter pass/fail status and, unless
  // keepSupply, supply off. Also after a stop: the adapter still gets its
  // stop and power commands, with short bounds (well under a second in all),
  // so the next run finds the socket ready without a power cycle.
  void PowerDown(bool success, std::uint8_t voltage, bool keepSupply);

  bool StopRequested() const { return StopFlag != nullptr && StopFlag->load() != 0; }
  UsbInterface& transport() { return *Transport; }
  Clock& Time() { return Transport ? Transport->Time() : Clock::Steady(); }

  // --- state shared by every engine ---
  bool IsAdapter = false;
  std::uint32_t OffOnTime = 100;         // ms
  std::atomic<int>* StopFlag = nullptr;  // owned by the task
  // Log lines of long waits; called on the worker thread. May be empty.
  std::function<void(const std::string&)> Log;
  // What the last failed adapter wait was, for the task's message; empty
  // when none failed.
  std::string Fault;
  // Why the last exchange with the chip failed when its answer was late or
  // missing (which frame, how long was waited), for the task's log; empty
  // when none did.
  std::string ReplyFault;
  // The task's language is Chinese: Fault and ReplyFault are written in it.
  bool Chinese = false;
  const char* Say(const char* zh, const char* en) const { return Chinese ? zh : en; }
  std::unique_ptr<UsbInterface> Transport;
  std::uint8_t Version = 0;
  std::uint8_t OrderCount = 0;
  std::uint8_t Orders[kFrameBufferSize]{};
  // Filled with the command list by GetVersionAndOrder.
  ChipCapabilities Capabilities;
  std::uint8_t TxFrame[kFrameBufferSize]{};
  std::uint8_t RxFrame[kFrameBufferSize]{};
  std::uint32_t LastFrameLength = 0;
  std::uint32_t BaudRate = 0;
  std::uint8_t PowerCode = 0;
};

}  // namespace qzisp
