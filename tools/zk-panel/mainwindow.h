#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "fieldvalue.h"
#include "livelog.h"
#include "moduleinfo.h"
#include "plothistory.h"

#include <QMainWindow>
#include <QMap>
#include <QThread>

class BusWorker;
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

/*!
 * The control panel: connection, the modules of the bus with their drivers,
 * the processes and firmware loading.
 *
 * The window never talks to the bus itself. The links and drivers live in a
 * BusWorker on a thread of its own, the firmware loader in a FirmwareWorker on
 * another; the window reaches both with queued calls and shows what their
 * signals report, so no exchange with a module can stall it.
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

private:
    void buildConnectionBar(QWidget *bar);
    QWidget *buildModuleList();
    void connectWorkers();
    void connectClicked();

    void showLinkState(bool connected, const QString &text);
    void showStatistics(qint64 questions, qint64 failures);
    void scanStarted();
    void addModule(const ModuleInfo &info);
    void showValues(quint8 address, const FieldValues &values, double seconds, bool answered);
    void exportClicked();
    void disconnectClicked();
    //! Marks every module and its values as not current (see ModuleView::setStale()).
    void markStale();
    void showModuleState(ModuleView *view);
    void logClicked(bool on);
    void showLogState();

    template<typename Call>
    void toBus(Call call);
    template<typename Call>
    void toLoader(Call call);

    QThread m_busThread;
    QThread m_firmwareThread;
    BusWorker *m_bus;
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
    PlotHistory m_history;
    LiveLog m_log;
    bool m_scanAfterConnect = false;
    bool m_connected = false;
    // Set by Disconnect until the next connect: what the old link still reports is dropped.
    bool m_disconnected = true;
};

#endif // MAINWINDOW_H
