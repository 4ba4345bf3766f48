#pragma once
// Gathering of the terminal information on Linux; each function returns an HdTerminalError and,
// on success, the sanitised text (see hdterminal.h for the formats).
#include <string>

namespace hdterm {

int ipAddress(std::string& out);
int macAddress(std::string& out);
int diskId(std::string& out);
int cpuId(std::string& out);
int computerName(std::string& out);
int partitionInfo(std::string& out);

// Drops control characters, collapses white space, trims, writes ';' as ','.
std::string sanitize(const std::string& text);

} // namespace hdterm
