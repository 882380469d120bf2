#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "bussession.h"
#include "livelog.h"
#include "plothistory.h"

#include <QMainWindow>
#include <QMap>
#include <QThread>

#include <memory>

class FirmwarePanel;
class FirmwareWorker;
class ModuleView;
class ProcessPanel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class SessionCaller;

/*!
 * The control panel: connection, the modules of the bus as their drivers'
 * catalogues describe them, the processes and firmware loading.
 *
 * The window never talks to the bus itself. A BusSession owns the link and
 * the drivers; the window hands it non-blocking reads and writes, leaves its
 * blocking calls (open, scan, close, the processes) to a SessionCaller
 * thread, and shows what the session's signals report. The firmware loader
 * runs in a FirmwareWorker on a thread of its own. No exchange with a module
 * can stall the window.
 */
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // What the buttons do, for the command line and the benches.
    void connectToRelay(const QString &host, quint16 port);
    void connectToSerial(const QString &portName);
    void scanBus();
    void setPollPeriod(int ms);

    ModuleView *moduleView(quint8 address) const { return m_views.value(address); }
    const PlotHistory &history() const { return m_history; }
    bool exportCsv(const QString &path, double from, double to, QString *error = nullptr) const;
    //! Appends every polled value to \a path from now on (see LiveLog).
    bool startLog(const QString &path, QString *error = nullptr);
    void stopLog();
    const LiveLog &log() const { return m_log; }
    BusSession *session() const { return m_session.get(); }

private:
    void buildConnectionBar(QWidget *bar);
    QWidget *buildModuleList();
    void connectSession();
    void connectPanels();
    void connectClicked();
    void openSession(const QString &spec, const QString &text);
    void disconnectClicked();

    void showLinkState(BusSession::State state, const QString &reason);
    void showStatistics(const BusSession::Statistics &statistics);
    void clearModules();
    void addModule(const BusModule &module);
    void scanDone(int found);
    void showValues(const QList<BusSession::ValueUpdate> &updates);
    void subscribe(ModuleView *view);
    void unsubscribeAll();
    void resubscribeAll();
    void readOnce(int address, const QString &name);
    void write(int address, const QString &name, const QVariant &value);
    //! Marks every module and its values as not current (see ModuleView::setStale()).
    void markStale();
    void showModuleState(ModuleView *view);
    double secondsOf(qint64 msecsSinceEpoch) const;

    void exportClicked();
    void logClicked(bool on);
    void showLogState();
    //! Runs \a job on the thread for the session's blocking calls.
    void blocking(std::function<void()> job);
    void findUnits();

    std::unique_ptr<BusSession> m_session;
    std::unique_ptr<SessionCaller> m_caller;
    QThread m_firmwareThread;
    FirmwareWorker *m_firmware;

    QComboBox *m_linkKind;
    QComboBox *m_host;
    QSpinBox *m_port;
    QLineEdit *m_serial;
    QPushButton *m_find;
    QPushButton *m_connect;
    QPushButton *m_disconnect;
    QLabel *m_linkState;
    QLabel *m_errorShare;

    QTreeWidget *m_modules;
    QPushButton *m_scan;
    QSpinBox *m_scanTimeout;
    QSpinBox *m_timeout;
    QSpinBox *m_pollPeriod;
    QCheckBox *m_polling;
    QPushButton *m_export;
    QPushButton *m_logButton;

    QTabWidget *m_tabs;
    QStackedWidget *m_moduleStack;
    QLabel *m_noModule;
    ProcessPanel *m_processes;
    FirmwarePanel *m_firmwarePanel;

    QMap<quint8, ModuleView *> m_views;
    QMultiMap<int, int> m_subscriptions; // address -> subscription ids
    PlotHistory m_history;
    LiveLog m_log;
    QString m_linkName;
    qint64 m_connectedAtMs = 0;
    // Each connect starts a new generation: what an older one still reports is dropped.
    quint64 m_generation = 0;
    // Set by Disconnect until the next connect.
    bool m_disconnected = true;
    bool m_scanning = false;
};

#endif // MAINWINDOW_H
