#pragma once
// What a host program does with a loaded framework beyond the five entry functions, typed: a
// misspelt operation fails to build instead of doing nothing at run time.
#include "framework/vframeglobal.h"

#include <QList>
#include <QString>
#include <QStringList>

class VCacheItem;
class VContext;

class VFRAME_EXPORT VHost
{
public:
    // The host side of the context LoadFrameWork returned; null for a null or foreign context.
    static VHost* of(VContext* context);

    virtual ~VHost();

    // A logged-in run begins (after RunFrameWork): the run status says running and the
    // connection pool's heartbeat starts.
    virtual void beginRun() = 0;
    // The run ends (before StopFrameWork): the run status says stopping, the heartbeat stops and
    // the user is logged out of the server.
    virtual void endRun() = 0;
    virtual bool isHeartRunning() const = 0;
    // The components the user may create, once the framework runs.
    virtual QStringList componentIds() const = 0;
    // Every cache, in the order the cache manager made them; empty before InitFrameWork.
    virtual QList<VCacheItem*> caches() const = 0;
    virtual QString activeStyleName() const = 0;
};
