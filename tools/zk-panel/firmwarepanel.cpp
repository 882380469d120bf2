/*
 * Builds the firmware tab, with port and image fields, an in-loader switch, Load and Cancel, a
 * progress bar and a log, and shows what the loader thread reports. Load only emits loadRequested;
 * the panel then follows loadStarted, showProgress, showInfo, showError and loadFinished, which
 * the window connects from FirmwareWorker. m_loading is set by the Load click and by loadStarted
 * and cleared by loadFinished; while it is set, showReadiness keeps Load disabled and shows no
 * reason. notReadyReason is checked again on every edit of port or file, so Load is enabled only
 * for a named port and an existing, readable, non-empty regular file.
 */
#include "firmwarepanel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

FirmwarePanel::FirmwarePanel(QWidget *parent)
    : QWidget(parent)
    , m_port(new QLineEdit(QStringLiteral("/dev/ttyS0"), this))
    , m_file(new QLineEdit(this))
    , m_inLoader(new QCheckBox(tr("The module is already in its loader (send no enter-loader command)"), this))
    , m_load(new QPushButton(tr("Load"), this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
    , m_progress(new QProgressBar(this))
    , m_result(new QLabel(this))
    , m_targets(new QLabel(this))
    , m_why(new QLabel(this))
    , m_log(new QPlainTextEdit(this))
{
    m_port->setObjectName(QStringLiteral("firmwarePort"));
    m_file->setObjectName(QStringLiteral("firmwareFile"));
    m_inLoader->setObjectName(QStringLiteral("firmwareInLoader"));
    m_load->setObjectName(QStringLiteral("firmwareLoad"));
    m_cancel->setObjectName(QStringLiteral("firmwareCancel"));
    m_progress->setObjectName(QStringLiteral("firmwareProgress"));
    m_result->setObjectName(QStringLiteral("firmwareResult"));
    m_targets->setObjectName(QStringLiteral("firmwareTargets"));
    // The target text runs to several sentences and would otherwise widen the form.
    m_targets->setWordWrap(true);
    m_why->setObjectName(QStringLiteral("firmwareWhy"));
    m_why->setWordWrap(true);
    m_file->setPlaceholderText(tr("the image to load, a .bin file"));
    m_log->setObjectName(QStringLiteral("firmwareLog"));

    auto *browse = new QPushButton(tr("Choose…"), this);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    auto *form = new QFormLayout;
    form->addRow(tr("Serial port of the bus:"), m_port);
    form->addRow(tr("Firmware image:"), fileRow);
    form->addRow(QString(), m_inLoader);
    form->addRow(tr("Receives the image:"), m_targets);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_load);
    buttons->addWidget(m_cancel);
    // m_why and m_result share this row; showReadiness shows exactly one of them at a time.
    buttons->addWidget(m_why, 1);
    buttons->addWidget(m_result, 1);
    // A percentage scale, matching the percent values showProgress passes on.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_log->setReadOnly(true);
    // Cancel is enabled only from loadStarted until loadFinished.
    m_cancel->setEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_progress);
    layout->addWidget(m_log, 1);

    connect(browse, &QPushButton::clicked, this, [this] {
        // The dialog opens at the field's current text, so the folder of the last image is offered
        // again.
        const QString file = QFileDialog::getOpenFileName(this, tr("Firmware image"), m_file->text(),
                                                          tr("Firmware images (*.bin);;All files (*)"));
        // A cancelled dialog returns an empty name and leaves the field as it was.
        if (!file.isEmpty())
            m_file->setText(file);
    });
    connect(m_load, &QPushButton::clicked, this, [this] {
        // Until the loader's thread reports back: one click is one load.
        m_loading = true;
        showReadiness();
        // The port and file go out trimmed, the same way notReadyReason checked them; the checkbox
        // becomes waitForDevice.
        emit loadRequested(m_port->text().trimmed(), m_file->text().trimmed(), m_inLoader->isChecked());
    });
    connect(m_cancel, &QPushButton::clicked, this, &FirmwarePanel::cancelRequested);
    // The target text names the port and depends on the checkbox, so both refresh it; readiness
    // depends on the port and the file only.
    connect(m_port, &QLineEdit::textChanged, this, &FirmwarePanel::showTargets);
    connect(m_port, &QLineEdit::textChanged, this, &FirmwarePanel::showReadiness);
    connect(m_file, &QLineEdit::textChanged, this, &FirmwarePanel::showReadiness);
    connect(m_inLoader, &QCheckBox::toggled, this, &FirmwarePanel::showTargets);
    showTargets();
    showReadiness();
}

QString FirmwarePanel::noApplicationWarning()
{
    // zk-flash's words, so that both tools warn alike.
    return QStringLiteral("Warning: the module has no application until a firmware load completes");
}

QString FirmwarePanel::targetText() const
{
    const QString port = m_port->text().trimmed();
    // With the module already in its loader only that one module is addressed.
    if (m_inLoader->isChecked())
        return tr("the module on %1 that is already waiting in its loader; no command goes to the other "
                  "modules, which keep running").arg(port);
    // Otherwise the command is broadcast, which stops every module's application.
    return tr("every module on the RS485 bus at %1 is told to enter its loader (command 11 to address 255) "
              "and stops its application; the module whose loader answers receives the image. "
              "Connect only the module to be loaded.").arg(port);
}

void FirmwarePanel::showTargets()
{
    m_targets->setText(targetText());
}

QString FirmwarePanel::notReadyReason() const
{
    // The checks run in order and the first one that fails is the only reason shown: with both
    // fields empty the port's message appears, not the file's.
    if (m_port->text().trimmed().isEmpty())
        return tr("Name the serial port of the bus to load.");
    const QString file = m_file->text().trimmed();
    if (file.isEmpty())
        return tr("Choose a firmware image to load.");
    const QFileInfo info(file);
    if (!info.exists())
        return tr("There is no file %1.").arg(file);
    if (!info.isFile())
        return tr("%1 is not a file.").arg(file);
    if (!info.isReadable())
        return tr("%1 cannot be read.").arg(file);
    // A zero-byte file passes every other check but is still refused.
    if (info.size() == 0)
        return tr("%1 is empty.").arg(file);
    return QString();
}

void FirmwarePanel::showReadiness()
{
    // During a load no reason is shown: m_why is hidden and the result line takes the row.
    const QString why = m_loading ? QString() : notReadyReason();
    m_load->setEnabled(!m_loading && why.isEmpty());
    m_why->setText(why);
    m_why->setVisible(!why.isEmpty());
    m_result->setVisible(why.isEmpty());
}

void FirmwarePanel::setPortName(const QString &name)
{
    m_port->setText(name);
}

void FirmwarePanel::loadStarted()
{
    // Set here as well, so m_loading holds from the worker's start until its finish whichever
    // reported first.
    m_loading = true;
    showReadiness();
    m_cancel->setEnabled(true);
    m_progress->setValue(0);
    // "%p" is the progress bar's percentage; the format is reset from how the previous load ended.
    m_progress->setFormat(QStringLiteral("%p %"));
    // The previous load's result and messages go, so the log shows only this load.
    m_result->clear();
    m_log->clear();
}

void FirmwarePanel::showProgress(int percent)
{
    m_progress->setValue(percent);
}

void FirmwarePanel::showInfo(const QString &text)
{
    m_log->appendPlainText(text);
}

void FirmwarePanel::showError(const QString &text)
{
    // Empty errors are skipped; the text is escaped because it is appended as HTML, so "<" and "&"
    // show as written.
    if (!text.isEmpty())
        m_log->appendHtml(QStringLiteral("<span style='color:#e07070'>%1</span>").arg(text.toHtmlEscaped()));
}

void FirmwarePanel::loadFinished(bool written, const QString &result, bool applicationStopped)
{
    m_loading = false;
    showReadiness();
    m_cancel->setEnabled(false);
    // result is the worker's key name, for example "Failed", shown as "Load ended: Failed".
    m_result->setText(written ? tr("Firmware written, application started") : tr("Load ended: %1").arg(result));
    // The bar keeps where the load stopped and says how it ended.
    if (written)
        m_progress->setFormat(tr("Written, application started"));
    else if (result == QLatin1String("Cancelled"))
        m_progress->setFormat(tr("Cancelled at %p %"));
    else
        m_progress->setFormat(tr("Failed at %p %"));
    // A load that failed or was cancelled after the modules left their application adds the red
    // warning to the log.
    if (!written && applicationStopped)
        showError(noApplicationWarning());
}
