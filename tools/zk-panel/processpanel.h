#ifndef PROCESSPANEL_H
#define PROCESSPANEL_H

#include "bussession.h"

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

/*!
 * The processes of a temperature module M1: the recycling run (stage,
 * remaining time, progress, Start and Abort) and a relay off-period.
 */
class ProcessPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ProcessPanel(QWidget *parent = nullptr);

    //! No module to run a process on; \a connected tells whether a bus was scanned.
    void clearModules(bool connected = false);
    void addModule(quint8 address);
    //! Why the tab has nothing to do, or empty while it has.
    QString notice() const;

    //! A stage that changed is listed with its time; a run that went through says so.
    void showRecycleStatus(int address, const BusSession::RecycleStatus &status);
    void showRelayOffState(int address, int relay, bool off, qint64 remainingMs);

signals:
    void recycleRequested(quint8 address, quint32 heatingMs, quint32 thermalizationMs, quint32 coolingMs);
    void abortRequested(quint8 address);
    void relayOffRequested(quint8 address, int relay, quint32 ms);

private:
    quint8 selectedAddress() const;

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
    QLabel *m_relayState;
    QString m_lastStage = QStringLiteral("Idle");
};

#endif // PROCESSPANEL_H
