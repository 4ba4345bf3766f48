// Renders the security search of a logged-in client (an in-process back-end with its demo master)
// to PNG files in the folder given as the first argument: the suggestions under an order form's
// code edit while typing "600" and "pa", and the finder with results.
// Run under the offscreen platform: QT_QPA_PLATFORM=offscreen gallery_search DIR
#include "app/vframecore.h"
#include "app/vframework.h"
#include "cache/vcachemgr.h"
#include "caches/stockcache.h"
#include "components/vcontext.h"
#include "datawidgets/vedit.h"
#include "datawidgets/vstockedit.h"
#include "galleryshots.h"
#include "style/vstylemgr.h"
#include "ui/stockfinder.h"
#include "ui/vstockhelper.h"
#include "vserver.h"
#include "widgets/vmsgdlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFormLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace gallery;

namespace {

// Plays the login form's part for initFramework. main emits onLogin with the credentials, and
// doLoginCompleted stores the result code that main polls.
class LoginForm : public QObject
{
    Q_OBJECT
public:
    // Stays at -1 until a login result arrives. main treats 0 as success.
    int code = -1;
signals:
    void onLogin(const QString&, const QString&, bool, const QString&);
    void done();
public slots:
    void doLoginCompleted(int c, const QString&)
    {
        code = c;
        emit done();
    }
    // Progress messages are accepted and ignored.
    void doShowProgressMsg(int, const QString&) {}
};

// Processes events for up to 50 ms between checks until ready returns true or ms milliseconds
// pass. ready is called once more at the end so that a result arriving in the last round still
// counts.
bool waitFor(const std::function<bool()>& ready, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!ready() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return ready();
}

// An order form's first rows, its code edit fed by the helper.
void renderSuggestions(const QString& input, const QString& name)
{
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("sheet"));
    sheet.setStyleSheet(sheetBackground());
    auto* form = new QFormLayout(&sheet);
    form->setContentsMargins(16, 16, 16, 16);
    auto* edit = new VStockEdit(&sheet);
    // The context's helper feeds this edit's suggestions, so the popup lists securities from the
    // client's security data.
    vContext()->stkHelper()->connectStockEdit(edit);
    form->addRow(QStringLiteral("证券代码"), edit);
    form->addRow(QStringLiteral("委托价格"), new VEdit(&sheet));
    form->addRow(QStringLiteral("委托数量"), new VEdit(&sheet));
    sheet.resize(300, sheet.sizeHint().height());
    sheet.move(40, 40);
    sheet.show();
    settle();
    edit->setFocus();
    typeText(edit, input);
    // A single Down press is sent after the text so that the picture shows the suggestion list.
    key(edit, Qt::Key_Down);
    settle();
    save(withPopups(&sheet, {edit->popup()}), name);
}

void renderFinder()
{
    StockFinder finder;
    finder.move(40, 40);
    finder.show();
    settle();
    QEventLoop loop;
    // The signal is connected before setInput. The loop runs only if a search is still in progress
    // after setInput, and its finished signal quits the loop.
    QObject::connect(&finder, &StockFinder::onSearchFinished, &loop, &QEventLoop::quit);
    finder.setInput(QStringLiteral("pa"));
    if (finder.isSearching())
        loop.exec();
    settle();
    save(finder.grab(), QStringLiteral("search-finder"));
}

} // namespace

int main(int argc, char** argv)
{
    // One temporary folder is the client's home, set before QApplication; the other holds the
    // server's data. Both are removed on exit.
    QTemporaryDir home;
    QTemporaryDir serverDir;
    qputenv("VFRAME_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    useGalleryLook(9);
    setOutputDir(argc, argv, QStringLiteral("gallery"));
    // Message dialogs are made non-interactive so that none of them blocks the run.
    VMsgDlg::setNonInteractive(true);

    // A back-end with the demo master, and a client logged in to it.
    const QString password = QStringLiteral("Gallery#2026pass");
    VServer server;
    VServerOptions options;
    options.dataDir = serverDir.path();
    options.initDemo = true;
    options.securities = 6000;
    options.demoPassword = password;
    if (!server.start(options)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // The framework is loaded and pointed at the local server's port before initFramework and the
    // login.
    VContext* context = LoadFrameWork();
    LoginForm form;
    if (!context || !context->setCustomServer(QStringLiteral("127.0.0.1"), server.port()))
        return 1;
    vf::initFramework(nullptr, &form);
    emit form.onLogin(QStringLiteral("1001"), password, false, QString());
    // Waits up to 20 s for the login result. A timeout, a non-zero code or a failed runFramework
    // ends the program with code 1.
    if (!waitFor([&] { return form.code >= 0; }, 20000) || form.code != 0 || !vf::runFramework()) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    StockCache* stock = context->cacheMgr()->stockCache();
    // Then waits up to 30 s for the security cache to reach normal state with at least one row,
    // because the suggestions and the finder read it.
    if (!waitFor([&] { return stock->cacheState() == cacheNormal && stock->rowCount() > 0; }, 30000)) {
        std::fprintf(stderr, "no security master\n");
        return 1;
    }

    // Skins are looped here instead of through forEachSkin, which loads and unloads the framework
    // itself. Looping here keeps the one logged-in framework for all skins.
    int skins = 0;
    VStyleMgr* styles = VStyleMgr::instance();
    const auto list = styles ? styles->styleList() : QList<QPair<QString, QString>>();
    for (const auto& style : list) {
        if (!styles->switchStyle(style.first)) {
            std::fprintf(stderr, "gallery: skin %s does not load\n", qPrintable(style.first));
            continue;
        }
        g_skin = style.first;
        ++skins;
        renderSuggestions(QStringLiteral("600"), QStringLiteral("search-suggest-600"));
        renderSuggestions(QStringLiteral("pa"), QStringLiteral("search-suggest-pa"));
        renderFinder();
    }
    UnloadFrameWork();
    server.stop();
    // Success requires three pictures per skin.
    return skins > 0 && g_count == 3 * skins ? 0 : 1;
}

#include "search.moc"
