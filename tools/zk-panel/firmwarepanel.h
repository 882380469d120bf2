#ifndef FIRMWAREPANEL_H
#define FIRMWAREPANEL_H

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

/*!
 * Firmware loading: the serial port of the bus, an image file, a progress
 * bar, the loader's messages and Cancel.
 *
 * Load is offered only for a port and an image file that can be read; until
 * then a line next to it says what is missing, so no load starts only to
 * fail on a file that is not there.
 */
class FirmwarePanel : public QWidget
{
    Q_OBJECT
public:
    explicit FirmwarePanel(QWidget *parent = nullptr);

    void setPortName(const QString &name);

    void loadStarted();
    void showProgress(int percent);
    void showInfo(const QString &text);
    void showError(const QString &text);
    void loadFinished(bool written, const QString &result, bool applicationStopped);
    //! Who receives the image with the settings chosen now.
    QString targetText() const;
    static QString noApplicationWarning();
    //! Why Load is not offered now, or empty.
    QString notReadyReason() const;

signals:
    void loadRequested(const QString &portName, const QString &fileName, bool waitForDevice);
    void cancelRequested();

private:
    void showTargets();
    void showReadiness();

    QLineEdit *m_port;
    QLineEdit *m_file;
    QCheckBox *m_inLoader;
    QPushButton *m_load;
    QPushButton *m_cancel;
    QProgressBar *m_progress;
    QLabel *m_result;
    QLabel *m_targets;
    QLabel *m_why;
    bool m_loading = false;
    QPlainTextEdit *m_log;
};

#endif // FIRMWAREPANEL_H
