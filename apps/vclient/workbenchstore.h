#pragma once
#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

class VComMgr;
class VLocalDb;

// One view (a tab of the workbench) as the local table workview keeps it.
struct WorkView
{
    int viewId = 0;
    int authId = 0;
    QString title;
    QString groupName;
    int showSno = 0;
};

// One component instance placed in a view (table workcom).
struct WorkCom
{
    int viewId = 0;
    QString comId;
    int instCode = 0;
    int groupId = 0;
    bool showTitle = true;
    QString other; // "key=value;..." parameters of this instance
};

// The user's workbench in the local database: window geometry, views, components, and the dock
// arrangement of every view. Statements use bound values only.
class WorkbenchStore
{
public:
    explicit WorkbenchStore(VLocalDb* db, int wbId = 1);

    int wbId() const { return m_wbId; }
    bool exists() const;
    // First start: one view per component group the user may open, holding that group's
    // components in their configured order. False when nothing could be written.
    bool writeDefault(const VComMgr* comMgr);
    // Forgets this workbench entirely (views, components, geometry, arrangements).
    bool remove();

    QList<WorkView> views() const;
    QList<WorkCom> components() const;

    // Window geometry; an empty rectangle when none was saved.
    QRect geometry(bool* maximized) const;
    bool saveGeometry(const QRect& rect, bool maximized);

    // QMainWindow::saveState of a view, kept as a grouped parameter.
    QByteArray viewState(int viewId) const;
    bool saveViewState(int viewId, const QByteArray& state);
    int currentView() const;
    bool saveCurrentView(int viewId);

private:
    QString stateGroup() const;
    VLocalDb* m_db;
    int m_wbId;
};
