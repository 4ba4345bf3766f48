#pragma once
#include "framework/vframeglobal.h"

#include <QSharedPointer>
#include <QString>

class ClientHardInfoPrivate;

// Builds the station address that goes with every request: identifiers from the terminal library
// "HdTerminal" (loaded at run time) and the addresses of the machine's network interfaces.
// Safe to use from several threads: the connections ask for the station address from their own.
class ClientHardInfo
{
public:
    // Information types understood by the terminal library.
    enum HardInfoType {
        hitIpAddress = 0,
        hitMacAddress = 2,
        hitDiskId = 3,
        hitCpuId = 4,
        hitComputerName = 5,
        hitPartitionInfo = 6,
    };

    // Loads <application directory>/HdTerminal with the platform's library naming.
    ClientHardInfo();
    // Loads the library at libraryPath (a file name without prefix and suffix, as QLibrary takes it).
    explicit ClientHardInfo(const QString& libraryPath);
    // Copies share one record: the loaded library and the cached station address.
    ClientHardInfo(const ClientHardInfo& other);
    ClientHardInfo& operator=(const ClientHardInfo& other);
    ~ClientHardInfo();

    // The station address in the given format (1, or 0 and anything else); the text built last is
    // returned unless rebuild is set or resetData() was called.
    QString getClientHardIds(bool rebuild, int format = 0);
    // One item from the library; false with the failure text in out when it cannot be had.
    bool getHardInfo(HardInfoType type, QString& out);
    // Forgets the built text: the next request builds it from the current interfaces and settings.
    void resetData();

private:
    QSharedPointer<ClientHardInfoPrivate> d;
};
