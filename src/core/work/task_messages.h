#pragma once
// The programming task's own texts, in the two languages, chosen by LangId
// when a task starts.
#include <cstdint>

namespace qzisp {

enum TaskMessage : unsigned {
  kMsgFileNotLoaded = 0,
  kMsgDownload = 1,
  kMsgStop = 2,
  kMsgRun = 3,
  kMsgHandshakeStart = 4,
  kMsgHandshakeFailed = 5,
  kMsgHandshakeDone = 6,
  kMsgModelStart = 7,
  kMsgModelFailed = 8,
  kMsgModelDone = 9,
  kMsgModelIdMismatch = 10,    // "%04X"
  kMsgModelNameMismatch = 11,  // "%s"
  kMsgOptionReadStart = 12,
  kMsgOptionReadFailed = 13,
  kMsgOptionReadDone = 14,
  kMsgOptionEraseStart = 15,
  kMsgOptionEraseFailed = 16,
  kMsgOptionEraseDone = 17,
  kMsgFlashEraseStart = 18,
  kMsgFlashEraseFailed = 19,
  kMsgFlashEraseDone = 20,
  kMsgOptionWriteStart = 21,
  kMsgOptionWriteFailed = 22,
  kMsgOptionWriteDone = 23,
  kMsgCodeWriteStart = 24,
  kMsgCodeWriteFailed = 25,
  kMsgCodeWriteDone = 26,
  kMsgDownloadDone = 27,
  // A cycle ended by "Stop" (or Ctrl-C) before it was done: not the failure
  // of the step it interrupted.
  kMsgStopped = 28,
  // A start refused because the image holds nothing to program.
  kMsgNoCodeLoaded = 29,
  kTaskMessageCount = 30,
};

using TaskMessages = const char* const[kTaskMessageCount];

// The Chinese table for 0x0804, the English one otherwise.
const TaskMessages& MessagesFor(std::uint32_t langId);

}  // namespace qzisp
