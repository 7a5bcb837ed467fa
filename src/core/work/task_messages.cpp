/*
 * Holds the programming task's texts as two parallel tables, Chinese and English, indexed by the
 * TaskMessage values, and MessagesFor picks one table for a task.
 */
#include "core/work/task_messages.h"

namespace qzisp {
namespace {

// Entries follow the TaskMessage order, and the count must match kTaskMessageCount (30): an extra
// entry fails to compile, while a missing one leaves a null pointer at the end; entries 10 and 11
// are formats taking a number (%04X) or a string (%s).
constexpr TaskMessages kChinese = {
    "未加载文件",
    "下载",
    "停止",
    "运行中",
    "开始握手,请重新上电...",
    "握手失败",
    "握手成功.",
    "开始获取当前MCU型号...",
    "获取当前MCU型号失败.",
    "获取当前MCU型号成功.",
    "检查MCU型号失败, %04X",
    "检查MCU型号失败, %s",
    "开始读OPTION...",
    "读OPTION失败.",
    "读OPTION成功.",
    "开始擦除OPTION...",
    "擦除OPTION失败.",
    "擦除OPTION成功.",
    "开始擦除FLASH...",
    "擦除FLASH失败.",
    "擦除FLASH成功.",
    "开始烧写OPTION...",
    "烧写OPTION失败.",
    "烧写OPTION成功.",
    "开始烧写CODE...",
    "烧写CODE失败.",
    "烧写CODE成功.",
    "下载成功",
    "已停止",
    "未加载代码：映像中没有数据",
};

// Same order and count as kChinese, since a message index reads either table.
constexpr TaskMessages kEnglish = {
    "File not loaded",
    "Download",
    "Stop",
    "run",
    "Shake hands, please power on again...",
    "Handshake failure",
    "handshake succeeded",
    "Start getting current MCU model...",
    "Failed to get the current MCU model.",
    "Success to get the current MCU model.",
    "Failed to check MCU model, %04X",
    "Failed to check MCU model, %s",
    "Start reading option...",
    "Failed to read option...",
    "Success to read option...",
    "Start erasing option...",
    "Erase option failed...",
    "Erase option success...",
    "Start erasing flash",
    "Failed to erase flash.",
    "Success to erase flash.",
    "Start down options",
    "Down option failed",
    "Down option success",
    "Start down code",
    "Code down failed",
    "Code down success",
    "Download successful",
    "Stopped",
    "No code loaded: the image holds no data",
};

}  // namespace

const TaskMessages& MessagesFor(std::uint32_t langId) {
  // Only exactly 0x0804 picks Chinese; every other value, 0 included, gets English.
  return langId == 0x0804 ? kChinese : kEnglish;
}

}  // namespace qzisp
