// Entry of the QML test cases (tst_*.qml beside this file): the screens' module from the app
// library's resources, standard paths in test mode, and the one key event TestCase cannot send.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQuickTest>

namespace {

// TestCase's keyPress never marks an event as an auto-repeat, which is what holding a key sends.
class QuickTestKeys : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Sends an auto-repeated press of `key` to the window of `item`, as holding the key would;
    // answers whether an item took it.
    Q_INVOKABLE bool repeat(QQuickItem *item, int key) const
    {
        if (!item || !item->window())
            return false;
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text, true);
        QCoreApplication::sendEvent(item->window(), &event);
        return event.isAccepted();
    }
};

class QuickTestSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("MirvoVPN"));
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("testKeys"), new QuickTestKeys(engine));
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(mirvo_quick, QuickTestSetup)

#include "quick_test_main.moc"
