#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "bussession.h"
#include "csvformat.h"
#include "livelog.h"
#include "slidingshare.h"

#include <QMainWindow>
#include <QMap>
#include <QThread>

#include <memory>

class FirmwarePanel;
class FirmwareWorker;
class ElidedLabel;
class ModuleView;
class ProcessPanel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTimer;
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
 *
 * The window keeps its size whatever the bus reports: texts from outside (a
 * host name, a link's reason, a module's description) are single lines that
 * give way, ending in "…" with the whole text as their tooltip. The status
 * bar says what is happening now (connecting, scanning, polling, waiting for
 * the unit), and the error share and each module's answers are counted over
 * the last minute, so a bus that turned lossy looks lossy.
 *
 * A unit description (--description, or File > Load unit description) gives
 * the values their labels, units and bounds in every view; a module with a
 * value past its bounds is marked in the list.
 *
 * Host, port, poll period, the window's geometry and its splitters are
 * remembered between runs (QSettings, "zk-test/zk-panel").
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
    //! The plotted values from \a fromMs to \a toMs (ms since the epoch) in CsvFormat.
    QByteArray csv(qint64 fromMs, qint64 toMs) const;
    bool exportCsv(const QString &path, qint64 fromMs, qint64 toMs, QString *error = nullptr) const;
    //! Appends every polled value to \a path from now on (see LiveLog).
    bool startLog(const QString &path, QString *error = nullptr);
    void stopLog();
    const LiveLog &log() const { return m_log; }
    //! Reads the unit description \a path and applies it to the session and every view.
    bool loadDescription(const QString &path, QString *error = nullptr);
    //! Back to the values as the modules name them.
    void clearDescription();
    const UnitDescription &description() const { return m_description; }
    BusSession *session() const { return m_session.get(); }
    //! What the status bar says is happening now.
    QString activity() const;

    //! Saves what the next run starts with; also done when the window goes.
    void saveSettings() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildConnectionBar(QWidget *bar);
    QWidget *buildModuleList();
    void buildMenu();
    void restoreSettings();
    //! Keeps the window on its screen, no larger than the screen's free area.
    void fitToScreen();
    void connectSession();
    void connectPanels();
    void connectClicked();
    void openSession(const QString &spec, const QString &text);
    void disconnectClicked();

    void showLinkState(BusSession::State state, const QString &reason);
    void showStatistics(const BusSession::Statistics &statistics);
    void clearModules();
    void addModule(const BusModule &module);
    void removeModule(quint8 address);
    void scanResult(const QList<BusModule> &found);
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
    //! The parts of the window that count over the last minute, anew.
    void refreshShares();
    void showActivity();
    QString logAbout() const;

    void exportClicked();
    void loadDescriptionClicked();
    void applyDescription();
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
    ElidedLabel *m_linkState;
    ElidedLabel *m_errorShare;
    ElidedLabel *m_activity;
    QSplitter *m_splitter;
    QAction *m_logAction = nullptr;
    QAction *m_clearDescription = nullptr;
    QTimer *m_shareTimer;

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
    LiveLog m_log;
    UnitDescription m_description;
    QString m_linkName;
    QString m_linkSpec;
    BusSession::State m_state = BusSession::Down;
    QString m_stateReason;
    SlidingShare m_errors;
    BusSession::Statistics m_statistics;       // as the session counts: for its whole life
    BusSession::Statistics m_statisticsAtOpen; // its count when this connection was made
    QByteArray m_moduleSplitterState;
    int m_scanned = -1; // addresses asked by the scan running, -1 before its first
    bool m_shown = false;
    // Each connect starts a new generation: what an older one still reports is dropped.
    quint64 m_generation = 0;
    // Set by Disconnect until the next connect.
    bool m_disconnected = true;
    bool m_scanning = false;
};

#endif // MAINWINDOW_H
