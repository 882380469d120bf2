#ifndef PROCESSPANEL_H
#define PROCESSPANEL_H

#include "bussession.h"

#include <QHash>
#include <QWidget>

class ElidedLabel;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;

/*!
 * The processes of a temperature module M1: the recycling run (stage,
 * remaining time, progress, Start and Abort) and a relay off-period.
 *
 * A recycle heats for many minutes and moves the SSPD modules' protection:
 * Start asks first, with the times it will run. Abort is there only while a
 * run is. When a run ends the bar says how: full for a run that went
 * through, and where it stopped for one aborted or failed.
 */
class ProcessPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ProcessPanel(QWidget *parent = nullptr);

    //! No module to run a process on; \a connected tells whether a bus was scanned.
    void clearModules(bool connected = false);
    void addModule(quint8 address);
    void removeModule(quint8 address);
    //! Why the tab has nothing to do, or empty while it has.
    QString notice() const;

    //! A stage that changed is listed with its time; a run that went through says so.
    void showRecycleStatus(int address, const BusSession::RecycleStatus &status);
    void showRelayOffState(int address, int relay, bool off, qint64 remainingMs);
    //! The question Start asks, while it is open; null otherwise.
    QMessageBox *confirmation() const { return m_confirmation; }

signals:
    void recycleRequested(quint8 address, quint32 heatingMs, quint32 thermalizationMs, quint32 coolingMs);
    void abortRequested(quint8 address);
    void relayOffRequested(quint8 address, int relay, quint32 ms);

private:
    struct Run {
        BusSession::RecycleStatus status;
        QString lastStage = QStringLiteral("Idle");
        QString stageText = QStringLiteral("Idle");
        int progress = 0; // of ProgressFull
        QString progressFormat = QStringLiteral("%p %");
        QStringList stages;
    };

    quint8 selectedAddress() const;
    void confirmRecycle();
    //! The selected module's run, on every control.
    void showRun();

    QStackedWidget *m_pages;
    QLabel *m_notice;
    QWidget *m_controls;
    QComboBox *m_module;
    QDoubleSpinBox *m_heating;
    QDoubleSpinBox *m_thermalization;
    QDoubleSpinBox *m_cooling;
    QPushButton *m_start;
    QPushButton *m_abort;
    QLabel *m_stage;
    QLabel *m_remaining;
    QProgressBar *m_progress;
    QListWidget *m_stages;
    QComboBox *m_relay;
    QDoubleSpinBox *m_offTime;
    QPushButton *m_relayOff;
    ElidedLabel *m_relayState;
    QMessageBox *m_confirmation = nullptr;
    QHash<int, Run> m_runs; // by address
};

#endif // PROCESSPANEL_H
