/*
 * Implements the exported C entry points of the terminal information library. GetTerminfo maps a
 * type number to one of the hdterm gatherers and copies its text into the caller's buffer, and
 * GetTermErrinfo copies the fixed text of an error code. Both clear the buffer before anything
 * else, so every failure after the argument check leaves an empty text, and no exception leaves
 * the C boundary.
 */
#include "terminal/hdterminal.h"
#include "terminal/terminfo.h"

#include <cstring>
#include <new>
#include <string>

namespace {

int writeText(const std::string& text, char* buffer, int size)
{
    // Strictly less than size, leaving a byte for the zero: a 5-character text needs size 6.
    if (text.size() >= static_cast<std::size_t>(size))
        return HDT_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return HDT_OK;
}

const char* errorText(int code)
{
    switch (code) {
    case HDT_OK:
        return "成功";
    case HDT_ERR_INVALID_ARGUMENT:
        return "参数无效";
    case HDT_ERR_BUFFER_TOO_SMALL:
        return "缓冲区太小";
    case HDT_ERR_UNKNOWN_TYPE:
        return "不支持的信息类型";
    case HDT_ERR_NO_NETWORK:
        return "未找到可用网卡";
    case HDT_ERR_NO_DISK_ID:
        return "未找到硬盘标识";
    case HDT_ERR_NO_CPU_INFO:
        return "无法读取CPU信息";
    case HDT_ERR_NO_HOST_NAME:
        return "无法读取计算机名";
    case HDT_ERR_NO_PARTITION:
        return "无法读取分区信息";
    case HDT_ERR_UNKNOWN_CODE:
        return "未知错误码";
    case HDT_ERR_INTERNAL:
        return "内部错误";
    default:
        // Unknown codes give null, which GetTermErrinfo turns into HDT_ERR_UNKNOWN_CODE.
        return nullptr;
    }
}

} // namespace

extern "C" int GetTerminfo(int type, char* buffer, int size)
{
    if (!buffer || size < 1)
        return HDT_ERR_INVALID_ARGUMENT;
    buffer[0] = '\0';
    try {
        std::string text;
        int rc = HDT_OK;
        switch (type) {
        case 0:
            rc = hdterm::ipAddress(text);
            break;
        case 2:
            rc = hdterm::macAddress(text);
            break;
        case 3:
            rc = hdterm::diskId(text);
            break;
        case 4:
            rc = hdterm::cpuId(text);
            break;
        case 5:
            rc = hdterm::computerName(text);
            break;
        case 6:
            rc = hdterm::partitionInfo(text);
            break;
        // Type 1 has no case, so it is rejected like any number outside 0 and 2 to 6.
        default:
            return HDT_ERR_UNKNOWN_TYPE;
        }
        return rc == HDT_OK ? writeText(text, buffer, size) : rc;
    } catch (...) {
        buffer[0] = '\0';
        return HDT_ERR_INTERNAL;
    }
}

extern "C" int GetTermErrinfo(int code, char* buffer, int size)
{
    if (!buffer || size < 1)
        return HDT_ERR_INVALID_ARGUMENT;
    buffer[0] = '\0';
    const char* text = errorText(code);
    return text ? writeText(text, buffer, size) : HDT_ERR_UNKNOWN_CODE;
}
