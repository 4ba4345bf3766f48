// The pushed cache-change message parser: any text, as the message service might deliver it.
// Input bytes are read as UTF-8; records that parse reach real caches of the core loaded on a
// private home, so the whole path up to the update threads' queues runs.
#include "cache/vcachemgr.h"
#include "core/vsystemcore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

VCacheMgr* cacheManager()
{
    static int argc = 1;
    static char name[] = "fuzz_push_message";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir home;
    static VCacheMgr* mgr = [] {
        qputenv("VFRAME_HOME", home.path().toUtf8());
        static VSystemCore core;
        setVCore(&core);
        VCacheMgr* m = VCacheMgr::createCacheMgr();
        m->setUsingStkCache(true);
        m->setUsingAcctCache(true);
        m->setUsingAcctSecuCache(true);
        return m;
    }();
    return mgr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VCacheMgr* mgr = cacheManager();
    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    mgr->updateCache(message);
    // Delayed refreshes and queued signals are served, as the GUI thread would.
    QCoreApplication::processEvents();
    return 0;
}
