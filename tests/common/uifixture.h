#pragma once
// The framework on a private home (configuration databases, no server) and what the widget
// tests of this folder share: counting rows of the local database, answering message boxes.
#include "app/vframework.h"
#include "components/vcontext.h"
#include "data/vlocaldb.h"
#include "framework/vconfig.h"
#include "widgets/vmsgdlg.h"

#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

class FrameworkHome
{
public:
    FrameworkHome()
    {
        qputenv("VFRAME_HOME", m_dir.path().toUtf8());
        m_context = LoadFrameWork();
    }
    ~FrameworkHome() { UnloadFrameWork(); }
    Q_DISABLE_COPY(FrameworkHome)

    VContext* context() const { return m_context; }
    VLocalDb* localDb() const { return m_context->config()->cfgLocalDb(); }

    int count(const QString& sql, const QVariantList& binds = {}) const
    {
        QSqlQuery q(localDb()->database());
        if (!localDb()->execQuery(q, sql, binds) || !q.next())
            return -1;
        return q.value(0).toInt();
    }
    int rows() const { return count(QStringLiteral("SELECT count(*) FROM cfgparam")); }

private:
    QTemporaryDir m_dir;
    VContext* m_context = nullptr;
};

// Records the boxes shown while it lives and answers them with `answer`.
class BoxRecorder
{
public:
    explicit BoxRecorder(bool answer = true)
    {
        VMsgDlg::setHook([this, answer](const VMsgDlg::Request& r) {
            texts << r.text;
            requests << r;
            return answer;
        });
    }
    ~BoxRecorder() { VMsgDlg::clearHook(); }
    Q_DISABLE_COPY(BoxRecorder)

    QStringList texts;
    QList<VMsgDlg::Request> requests;
};
