#ifndef FIRMWAREWORKER_H
#define FIRMWAREWORKER_H

#include <QObject>
#include <QString>

class Bootloader;

/*!
 * The firmware loader on a thread of its own: a load blocks its caller for
 * as long as it runs and waits for the serial line, so it must not share a
 * thread with the window or with the polls. Reached through queued calls;
 * cancel() arrives while a load runs because the loader processes its
 * thread's events between its steps.
 */
class FirmwareWorker : public QObject
{
    Q_OBJECT
public:
    explicit FirmwareWorker(QObject *parent = nullptr);
    ~FirmwareWorker() override;

public slots:
    //! \a waitForDevice: the module is already in its loader (or is about to be
    //! connected), so no enter-loader command is sent first.
    void load(const QString &portName, const QString &fileName, bool waitForDevice);
    void cancel();

signals:
    void started();
    void progressChanged(int percent);
    void info(const QString &text);
    void error(const QString &text);
    //! \a result: "Started", "Failed" or "Cancelled"; \a applicationStopped:
    //! the load reached the modules, so unless written they now run no application.
    void finished(bool written, const QString &result, bool applicationStopped);

private:
    Bootloader *m_loader;
    bool m_loading = false;
};

#endif // FIRMWAREWORKER_H
