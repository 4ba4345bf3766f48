/*
 * Gathers the Linux terminal facts behind GetTerminfo: network data from getifaddrs and
 * /proc/net/route, disk and partition data from /proc/self/mountinfo, sysfs and the /dev/disk link
 * folders, CPU data from /proc/cpuinfo and CPUID, and the host name. Each public function fills
 * its out string and returns an HdTerminalError; rootMount serves both the disk and the partition
 * functions, and the texts pass through sanitize. Nothing is cached, so each call reads the system
 * afresh.
 */
#include "terminal/terminfo.h"
#include "terminal/hdterminal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace hdterm {
namespace {

// sysfs and procfs files are small; the cap only guards against an odd file that never ends.
bool readFile(const std::string& path, std::string& out, std::size_t max = 1 << 20)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.clear();
    char buf[4096];
    // The cap is checked before each 4 KiB read, so the text can pass max by less than one chunk:
    // max 64 reads at most 4096 bytes.
    while (out.size() < max && f.read(buf, sizeof buf).gcount() > 0)
        out.append(buf, static_cast<std::size_t>(f.gcount()));
    // True even for an empty or partly read file; callers judge the text themselves.
    return true;
}

std::string readValue(const std::string& path)
{
    std::string text;
    // A missing file gives an empty text, which diskId takes as the signal to try its next source.
    return readFile(path, text, 4096) ? sanitize(text) : std::string();
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    // Resolves links such as /sys/dev/block/8:2 to the device's real sysfs directory; empty when
    // the path does not exist.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // Text after the last slash, or the whole text without one: "/sys/block/sda/sda2" gives
    // "sda2".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // A path without a slash, or whose only slash is the first character, gives "/":
    // "/sys/block/sda/sda2" gives "/sys/block/sda", "/sda" gives "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool startsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares only what it has, so it simply fails to match.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// ---- network ----

struct NetIf
{
    // One entry per interface name: getifaddrs lists a name once per address, and interfaces()
    // merges those into one entry with the first IPv4 and the first 6-byte hardware address.
    std::string name;
    unsigned flags = 0;
    std::string ipv4;
    std::string mac;
};

std::string hexMac(const unsigned char* addr, int len)
{
    bool zero = true;
    std::string out;
    char hex[3];
    for (int i = 0; i < len; ++i) {
        zero = zero && addr[i] == 0;
        // Two upper-case digits per byte; hex holds them and the zero.
        std::snprintf(hex, sizeof hex, "%02X", addr[i]);
        out += hex;
    }
    // An all-zero hardware address counts as none, so such an interface is never picked for its
    // MAC.
    return zero ? std::string() : out;
}

std::vector<NetIf> interfaces()
{
    std::vector<NetIf> list;
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0)
        return list;
    for (ifaddrs* a = head; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        NetIf* entry = nullptr;
        // Linear search by name; the pointer into the vector is taken only after any push_back of
        // this round, so it stays valid.
        for (NetIf& i : list) {
            if (i.name == a->ifa_name)
                entry = &i;
        }
        if (!entry) {
            // The flags of the first line seen for a name are kept for the whole entry.
            list.push_back(NetIf{a->ifa_name, a->ifa_flags, {}, {}});
            entry = &list.back();
        }
        // An interface without an address still gets an entry, but it carries no item for
        // pickInterface.
        if (!a->ifa_addr)
            continue;
        // Only the first IPv4 per interface is kept, in the order getifaddrs lists them.
        if (a->ifa_addr->sa_family == AF_INET && entry->ipv4.empty()) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                entry->ipv4 = text;
        } else if (a->ifa_addr->sa_family == AF_PACKET && entry->mac.empty()) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // Only 6-byte link addresses are taken; any other length leaves mac empty.
            if (ll->sll_halen == 6)
                entry->mac = hexMac(ll->sll_addr, 6);
        }
    }
    ::freeifaddrs(head);
    return list;
}

bool usable(const NetIf& i)
{
    // All three conditions are required: up, running and not loopback.
    return (i.flags & IFF_UP) && (i.flags & IFF_RUNNING) && !(i.flags & IFF_LOOPBACK);
}

// Interface of the default route with the lowest metric; empty without one.
std::string defaultRouteInterface()
{
    std::ifstream f("/proc/net/route");
    std::string line;
    std::string best;
    long bestMetric = -1;
    // The header line is dropped; an unreadable file yields no lines and an empty result.
    std::getline(f, line); // header
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string name, dest, gateway;
        unsigned flags = 0;
        long refcnt = 0, use = 0, metric = 0;
        // Columns are Iface, Destination, Gateway, Flags in hex, RefCnt, Use and Metric; the
        // stream goes back to decimal after the flags.
        if (!(in >> name >> dest >> gateway >> std::hex >> flags >> std::dec >> refcnt >> use >> metric))
            continue;
        // Destination 00000000 is a default route and flag 0x1 marks it up; the lowest metric
        // wins, and on a tie the first line stays.
        if (dest == "00000000" && (flags & 0x1) && (bestMetric < 0 || metric < bestMetric)) {
            best = name;
            bestMetric = metric;
        }
    }
    return best;
}

// The default route's interface when it carries the wanted item, else the first usable one that does.
int pickInterface(std::string NetIf::*item, std::string& out)
{
    // item is a member pointer, so one search serves ipv4 and mac. Example: the default route is
    // on eth1, which has no IPv4, and eth0 has one; the first loop finds nothing and the second
    // returns eth0's address.
    const std::vector<NetIf> list = interfaces();
    const std::string route = defaultRouteInterface();
    for (const NetIf& i : list) {
        // The route's interface must also be usable; otherwise the second loop takes the first
        // usable interface in getifaddrs order.
        if (i.name == route && usable(i) && !(i.*item).empty()) {
            out = i.*item;
            return HDT_OK;
        }
    }
    for (const NetIf& i : list) {
        if (usable(i) && !(i.*item).empty()) {
            out = i.*item;
            return HDT_OK;
        }
    }
    return HDT_ERR_NO_NETWORK;
}

// ---- root file system ----

struct RootMount
{
    // Major 0 is the anonymous device number of overlay, tmpfs or btrfs mounts, which rootDevice
    // handles separately.
    unsigned major = 0;
    unsigned minor = 0;
    std::string fsType;
    std::string source;
};

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by three octal digits, the first from 0 to 3, is decoded:
        // "\040" becomes a space; any other backslash is copied as it is.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out +=
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool rootMount(RootMount& root)
{
    std::ifstream f("/proc/self/mountinfo");
    std::string line;
    bool found = false;
    // The last entry for "/" is the one in effect when something was mounted over it.
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string id, parent, devno, rootDir, mountPoint;
        // The first five columns are mount id, parent id, major:minor, root within the file system
        // and mount point; lines for other mount points are skipped.
        if (!(in >> id >> parent >> devno >> rootDir >> mountPoint) || unescape(mountPoint) != "/")
            continue;
        std::string field;
        // A variable number of optional fields runs up to the lone "-"; the file system type and
        // the mount source follow it.
        while (in >> field && field != "-") {
        }
        RootMount m;
        // A line without the separator, or without both values after it, is skipped.
        if (field != "-" || !(in >> m.fsType >> m.source))
            continue;
        m.source = unescape(m.source);
        if (std::sscanf(devno.c_str(), "%u:%u", &m.major, &m.minor) != 2)
            continue;
        // No break: later lines overwrite root, so the last valid line for "/" wins.
        root = m;
        found = true;
    }
    return found;
}

// Block device number of the root file system; false when it has none (overlay, tmpfs).
bool rootDevice(const RootMount& root, dev_t& dev)
{
    if (root.major != 0) {
        dev = makedev(root.major, root.minor);
        return true;
    }
    // btrfs and the like report an anonymous number; their source names the real device.
    struct stat st;
    // Only a source under /dev that is a block device counts: "/dev/sda2" qualifies, "overlay"
    // does not.
    if (startsWith(root.source, "/dev/") && ::stat(root.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        dev = st.st_rdev;
        return true;
    }
    return false;
}

std::string sysfsDir(dev_t dev)
{
    // Example: device 8:2 resolves /sys/dev/block/8:2 to its real directory, such as the sda2
    // folder below sda.
    return realPath("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
}

bool sysfsDevNo(const std::string& dir, dev_t& dev)
{
    std::string text;
    unsigned ma = 0, mi = 0;
    // The sysfs dev file holds "major:minor" and a newline; 64 bytes cap the read.
    if (!readFile(dir + "/dev", text, 64) || std::sscanf(text.c_str(), "%u:%u", &ma, &mi) != 2)
        return false;
    dev = makedev(ma, mi);
    return true;
}

// The whole disk below a partition, LVM or RAID device (first slave, a few levels deep at most).
std::string diskDir(std::string dir)
{
    // At most four steps, each from a partition to its parent directory or from a mapped device to
    // its first slave: an LVM volume on md0 on sda1 reaches md0, then sda1, then sda.
    for (int depth = 0; depth < 4 && !dir.empty(); ++depth) {
        struct stat st;
        if (::stat((dir + "/partition").c_str(), &st) == 0) {
            dir = dirName(dir);
            continue;
        }
        std::string slave;
        if (DIR* d = ::opendir((dir + "/slaves").c_str())) {
            while (dirent* e = ::readdir(d)) {
                // With several slaves, which one is taken depends on readdir order.
                if (e->d_name[0] != '.') {
                    slave = realPath(dir + "/slaves/" + e->d_name);
                    break;
                }
            }
            ::closedir(d);
        }
        // No partition file and no slave: dir already names a whole disk.
        if (slave.empty())
            break;
        dir = slave;
    }
    return dir;
}

// Name of the first link in folder that resolves to the block device dev (skipping the given prefixes).
std::string linkTo(const char* folder, dev_t dev, const std::vector<const char*>& skip)
{
    std::string name;
    DIR* d = ::opendir(folder);
    // A missing folder gives an empty name, which callers treat as no match.
    if (!d)
        return name;
    while (dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry.empty() || entry[0] == '.')
            continue;
        bool skipped = false;
        for (const char* p : skip)
            skipped = skipped || startsWith(entry, p);
        struct stat st;
        // stat follows the link, so st_rdev is the device the link points at.
        if (skipped || ::stat((std::string(folder) + "/" + entry).c_str(), &st) != 0 ||
            !S_ISBLK(st.st_mode) || st.st_rdev != dev)
            continue;
        // Readdir order is arbitrary: take the smallest name so the answer stays the same.
        if (name.empty() || entry < name)
            name = entry;
    }
    ::closedir(d);
    return name;
}

} // namespace

// White space runs become one space, and leading or trailing space vanishes because a space is
// added only before a later visible character and never to empty output: "  a\t\tb \n" gives "a
// b".
std::string sanitize(const std::string& text)
{
    std::string out;
    bool space = false;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        // Other control bytes and DEL are dropped without counting as space; bytes from 0x80 up,
        // as in UTF-8, pass unchanged.
        if (u < 0x20 || u == 0x7f)
            continue;
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c == ';' ? ',' : c;
    }
    return out;
}

int ipAddress(std::string& out)
{
    return pickInterface(&NetIf::ipv4, out);
}

int macAddress(std::string& out)
{
    return pickInterface(&NetIf::mac, out);
}

int diskId(std::string& out)
{
    RootMount root;
    dev_t dev = 0;
    // No root mount, or one without a block device, ends the search at once.
    if (!rootMount(root) || !rootDevice(root, dev))
        return HDT_ERR_NO_DISK_ID;

    const std::string partDir = sysfsDir(dev);
    const std::string disk = partDir.empty() ? std::string() : diskDir(partDir);
    if (!disk.empty()) {
        // Sources in order of preference on the whole disk; the first non-empty sanitised value
        // wins.
        for (const char* file : {"/serial", "/device/serial", "/wwid", "/device/wwid"}) {
            out = readValue(disk + file);
            if (!out.empty())
                return HDT_OK;
        }
        dev_t diskDev = 0;
        // The by-id links point at the whole disk, so they are matched against the disk's own
        // number rather than the root partition's.
        if (sysfsDevNo(disk, diskDev)) {
            // "ata-Samsung_SSD_860_EVO_S3Z9NB0K123456": model and serial after the bus prefix.
            const std::string name =
                linkTo("/dev/disk/by-id", diskDev, {"wwn-", "nvme-eui.", "dm-", "lvm-", "md-"});
            const std::size_t dash = name.find('-');
            // The text after the first dash is returned; a name with no dash, or ending at its
            // only dash, falls through to the UUID.
            if (dash != std::string::npos && dash + 1 < name.size()) {
                out = sanitize(name.substr(dash + 1));
                return HDT_OK;
            }
        }
    }
    // The UUID links are matched against the root device itself, which for a partition is the
    // partition.
    out = sanitize(linkTo("/dev/disk/by-uuid", dev, {}));
    if (!out.empty())
        return HDT_OK;
    // Last resort: the mount source when it names a /dev node, else /dev plus the last part of the
    // sysfs directory.
    if (startsWith(root.source, "/dev/"))
        out = sanitize(root.source);
    else if (!partDir.empty())
        out = "/dev/" + sanitize(baseName(partDir));
    return out.empty() ? HDT_ERR_NO_DISK_ID : HDT_OK;
}

int cpuId(std::string& out)
{
    std::string text;
    // A failed read leaves text empty; the model then comes from uname and, on x86, the id from
    // CPUID.
    readFile("/proc/cpuinfo", text);
    // First value of each key; the first processor describes the model.
    auto field = [&text](const char* key) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            if (sanitize(line.substr(0, colon)) == key)
                return sanitize(line.substr(colon + 1));
        }
        return std::string();
    };

    std::string model;
    // The keys cover the names various architectures use in /proc/cpuinfo; the first non-empty
    // value wins.
    for (const char* key : {"model name", "Hardware", "Model", "cpu model", "cpu", "Processor"}) {
        model = field(key);
        if (!model.empty())
            break;
    }
    if (model.empty()) {
        // uname's machine text, such as "x86_64", is used when no key gave a model.
        utsname u;
        if (::uname(&u) == 0)
            model = sanitize(u.machine);
    }

    std::string id;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Signature and feature flags only: EBX holds the APIC id, which differs from core to core.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        char hex[17];
        // EDX then EAX as 16 upper-case hex digits, 8 each; hex holds them and the zero.
        std::snprintf(hex, sizeof hex, "%08X%08X", edx, eax);
        id = hex;
    }
#endif
    if (id.empty()) {
        const std::string serial = field("Serial");
        // A missing or all-zero serial finds no non-zero digit, so the four CPU fields are joined
        // with dashes instead, each without its 0x: 0x41, 0x0, 0xd08 and 3 give "41-0-d08-3".
        if (serial.find_first_not_of("0") != std::string::npos) {
            id = serial;
        } else {
            for (const char* key : {"CPU implementer", "CPU variant", "CPU part", "CPU revision"}) {
                std::string v = field(key);
                if (startsWith(v, "0x"))
                    v.erase(0, 2);
                if (!v.empty())
                    id += (id.empty() ? "" : "-") + v;
            }
        }
    }
    if (model.empty() && id.empty())
        return HDT_ERR_NO_CPU_INFO;
    // Without an id the text is the model alone; with an empty model it starts with "/", as in
    // "/BFEBFBFF000906EA".
    out = id.empty() ? model : model + "/" + id;
    return HDT_OK;
}

int computerName(std::string& out)
{
    // The array has one byte more than gethostname may write, so the forced zero always has room.
    char name[HOST_NAME_MAX + 2] = {};
    if (::gethostname(name, HOST_NAME_MAX + 1) != 0)
        return HDT_ERR_NO_HOST_NAME;
    name[HOST_NAME_MAX + 1] = '\0'; // gethostname need not terminate a truncated name
    out = sanitize(name);
    return out.empty() ? HDT_ERR_NO_HOST_NAME : HDT_OK;
}

int partitionInfo(std::string& out)
{
    RootMount root;
    if (!rootMount(root))
        return HDT_ERR_NO_PARTITION;
    // Source and type are always written; the size is added only when statvfs succeeds, so
    // "/dev/sda2,ext4" alone is possible.
    out = sanitize(root.source) + "," + sanitize(root.fsType);
    struct statvfs vfs;
    if (::statvfs("/", &vfs) == 0) {
        const unsigned long long bytes =
            static_cast<unsigned long long>(vfs.f_blocks) * static_cast<unsigned long long>(vfs.f_frsize);
        const unsigned long long mib = bytes >> 20;
        char size[32];
        // Integer arithmetic: the host's locale must not turn the decimal point into a comma.
        if (mib >= 1024)
            std::snprintf(size, sizeof size, "%llu.%lluG", mib / 1024, (mib % 1024) * 10 / 1024);
        else
            std::snprintf(size, sizeof size, "%lluM", mib);
        out += ",";
        out += size;
    }
    return HDT_OK;
}

} // namespace hdterm
