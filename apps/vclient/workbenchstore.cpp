/*
 * Keeps one workbench, chosen by m_wbId, in the local database. Geometry lives in workbench, tabs
 * in workview and placed components in workcom, every row keyed by wbid. Dock arrangements and the
 * current tab go in a parameter group named after the id. writeDefault builds the first
 * arrangement from the component manager, views and components read it back in display order, and
 * remove clears every part.
 */
#include "workbenchstore.h"

#include "components/vcomconfig.h"
#include "components/vcommgr.h"
#include "data/vlocaldb.h"

#include <QSqlQuery>

WorkbenchStore::WorkbenchStore(VLocalDb* db, int wbId) : m_db(db), m_wbId(wbId) {}

QString WorkbenchStore::stateGroup() const
{
    // For example, wbId 1 gives group "Workbench1".
    return QStringLiteral("Workbench%1").arg(m_wbId);
}

bool WorkbenchStore::exists() const
{
    // Only view rows count: a workbench row without views still reads as not existing, so a
    // default is written again.
    QSqlQuery q;
    return m_db &&
           m_db->execQuery(q, QStringLiteral("select count(*) from workview where wbid = ?"), {m_wbId}) &&
           q.next() && q.value(0).toInt() > 0;
}

bool WorkbenchStore::writeDefault(const VComMgr* comMgr)
{
    if (!m_db || !comMgr)
        return false;
    // Clearing first lets a rewrite replace an older workbench instead of adding duplicate rows.
    remove();
    if (m_db->execSQL(
            QStringLiteral("insert into workbench(wbid, \"left\", \"top\", height, width, maxstate, flag) "
                           "values(?, 0, 0, 0, 0, 0, 0)"),
            {m_wbId}) < 0)
        return false;
    // comMap iterates by group, then by show number: one view per group, in that order.
    QString group;
    // viewId starting at 0 forces a view for the first config even when its group name is empty.
    // Example: groups A, A, B give views 1, 1, 2 and instCodes 1, 2, 3, because instCode runs
    // across the whole workbench.
    int viewId = 0;
    int instCode = 0;
    const QMap<QString, VComConfig*> configs = comMgr->comMap();
    for (const VComConfig* cfg : configs) {
        if (viewId == 0 || cfg->comGroup() != group) {
            group = cfg->comGroup();
            ++viewId;
            const QString title = group.isEmpty() ? QStringLiteral("工作台") : group;
            if (m_db->execSQL(
                    QStringLiteral("insert into workview(wbid, viewid, authid, title, groupname, custom, "
                                   "showsno, iconres) values(?, ?, 0, ?, ?, 0, ?, '')"),
                    {m_wbId, viewId, title, group, viewId}) < 0)
                return false;
        }
        if (m_db->execSQL(
                QStringLiteral("insert into workcom(wbid, viewid, comid, instcode, groupid, showtitle, "
                               "other) values(?, ?, ?, ?, 0, 1, '')"),
                {m_wbId, viewId, cfg->comId(), ++instCode}) < 0)
            return false;
    }
    // An empty comMap gives false, even though the workbench row was already written.
    return viewId > 0;
}

bool WorkbenchStore::remove()
{
    if (!m_db)
        return false;
    // Each call comes before && ok, so every delete and the group removal is still tried after an
    // earlier one fails; a negative execSQL result counts as failure.
    bool ok = m_db->execSQL(QStringLiteral("delete from workcom where wbid = ?"), {m_wbId}) >= 0;
    ok = m_db->execSQL(QStringLiteral("delete from workview where wbid = ?"), {m_wbId}) >= 0 && ok;
    ok = m_db->execSQL(QStringLiteral("delete from workbench where wbid = ?"), {m_wbId}) >= 0 && ok;
    return m_db->removeGroup(stateGroup()) && ok;
}

QList<WorkView> WorkbenchStore::views() const
{
    QList<WorkView> list;
    QSqlQuery q;
    if (!m_db ||
        !m_db->execQuery(q,
                         QStringLiteral("select viewid, authid, title, groupname, showsno from workview "
                                        "where wbid = ? order by showsno, viewid"),
                         {m_wbId}))
        return list;
    // Rows arrive by showsno and then viewid, which is the tab order.
    while (q.next())
        list.append({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString(), q.value(3).toString(),
                     q.value(4).toInt()});
    return list;
}

QList<WorkCom> WorkbenchStore::components() const
{
    QList<WorkCom> list;
    QSqlQuery q;
    if (!m_db || !m_db->execQuery(q,
                                  QStringLiteral("select viewid, comid, instcode, groupid, showtitle, other "
                                                 "from workcom where wbid = ? order by viewid, instcode"),
                                  {m_wbId}))
        return list;
    // Sorted by view and then instcode, so each view gets its components in their placement order.
    while (q.next())
        list.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toInt(),
                     q.value(4).toInt() != 0, q.value(5).toString()});
    return list;
}

QRect WorkbenchStore::geometry(bool* maximized) const
{
    *maximized = false;
    QSqlQuery q;
    if (!m_db ||
        !m_db->execQuery(q,
                         QStringLiteral("select \"left\", \"top\", width, height, maxstate from workbench "
                                        "where wbid = ?"),
                         {m_wbId}) ||
        !q.next())
        return QRect();
    *maximized = q.value(4).toInt() != 0;
    // The select lists width before height to match the QRect order; the null check on maximized
    // is left to the caller, since it is written first.
    return QRect(q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt());
}

bool WorkbenchStore::saveGeometry(const QRect& rect, bool maximized)
{
    if (!m_db)
        return false;
    // Bound values follow the column list, so height comes before width here.
    return m_db->execSQL(
               QStringLiteral("insert or replace into workbench(wbid, \"left\", \"top\", height, width, "
                              "maxstate, flag) values(?, ?, ?, ?, ?, ?, 0)"),
               {m_wbId, rect.left(), rect.top(), rect.height(), rect.width(), maximized ? 1 : 0}) >= 0;
}

QByteArray WorkbenchStore::viewState(int viewId) const
{
    if (!m_db)
        return QByteArray();
    // Stored as base64 text, since group values are strings. A missing value decodes to an empty
    // array.
    return QByteArray::fromBase64(
        m_db->getGroupValue(stateGroup(), QStringLiteral("view%1").arg(viewId)).toLatin1());
}

bool WorkbenchStore::saveViewState(int viewId, const QByteArray& state)
{
    return m_db && m_db->setGroupValue(stateGroup(), QStringLiteral("view%1").arg(viewId),
                                       QString::fromLatin1(state.toBase64()));
}

int WorkbenchStore::currentView() const
{
    // View ids start at 1, so 0 (no database, or no numeric value stored) means there is no
    // current view.
    return m_db ? m_db->getGroupValue(stateGroup(), QStringLiteral("current")).toInt() : 0;
}

bool WorkbenchStore::saveCurrentView(int viewId)
{
    return m_db && m_db->setGroupValue(stateGroup(), QStringLiteral("current"), viewId);
}
