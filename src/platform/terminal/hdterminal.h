#pragma once
// Terminal information library, loaded by name at run time ("HdTerminal"); never linked.
//
// Texts are UTF-8, trimmed, without control characters; ';' never appears in them (it separates the
// items of the station address), a ';' found in the machine's data is written as ','.
//
// Information types and what this Linux implementation returns:
//   0 IP address        IPv4 of the interface holding the default route, else of the first
//                       running non-loopback interface ("192.168.1.20")
//   2 MAC address       hardware address of that same interface, 12 upper-case hex digits
//                       without separators ("02FC00000001")
//   3 disk identifier   of the disk holding the root file system, first found of: the disk's serial
//                       number (sysfs serial / device/serial / wwid), the serial part of its
//                       /dev/disk/by-id name, the root file system UUID (/dev/disk/by-uuid), the root
//                       device node ("/dev/vda"); a root without a block device (overlay, tmpfs in
//                       containers) gives HDT_ERR_NO_DISK_ID
//   4 CPU identifier    "<model name>/<id>": on x86 the id is the processor signature and feature
//                       flags from CPUID leaf 1 ("BFEBFBFF000906EA"), elsewhere the "Serial" or the
//                       implementer/variant/part/revision fields of /proc/cpuinfo
//   5 computer name     gethostname()
//   6 partition info    "<device>,<file system type>,<size>" of the root mount ("/dev/sda2,ext4,98.3G")
// Any other type gives HDT_ERR_UNKNOWN_TYPE.
//
// Every function is reentrant; nothing is kept between calls.

#if defined(HDTERMINAL_LIBRARY)
#define HDTERMINAL_EXPORT __attribute__((visibility("default")))
#else
#define HDTERMINAL_EXPORT
#endif

enum HdTerminalError {
    HDT_OK = 0,
    HDT_ERR_INVALID_ARGUMENT = 1, // null buffer or size below 1
    HDT_ERR_BUFFER_TOO_SMALL = 2, // the text and its terminating zero do not fit
    HDT_ERR_UNKNOWN_TYPE = 3,
    HDT_ERR_NO_NETWORK = 4, // no running interface with an IPv4 or hardware address
    HDT_ERR_NO_DISK_ID = 5,
    HDT_ERR_NO_CPU_INFO = 6,
    HDT_ERR_NO_HOST_NAME = 7,
    HDT_ERR_NO_PARTITION = 8,
    HDT_ERR_UNKNOWN_CODE = 9, // GetTermErrinfo was given a code it does not know
    HDT_ERR_INTERNAL = 10,    // e.g. out of memory; nothing is thrown across the C boundary
};

extern "C" {
// Writes the information of the given type; 0 on success, else an HdTerminalError (the buffer then
// holds an empty text whenever size allows it).
HDTERMINAL_EXPORT int GetTerminfo(int type, char* buffer, int size);
// Writes the text of an error code returned by GetTerminfo; 0 on success.
HDTERMINAL_EXPORT int GetTermErrinfo(int code, char* buffer, int size);
}

using GetTerminfoFn = int (*)(int, char*, int);
using GetTermErrinfoFn = int (*)(int, char*, int);
