#include "busscanner.h"

#include "commondriver.h"
#include "zkiointerface.h"
#include "zkreply.h"
#include "zkrequestqueue.h"
#include "zkvaluecodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <array>

Q_LOGGING_CATEGORY(lcScan, "zk.host.scan", QtWarningMsg)

namespace {

// The questions put to a module that answered its type, in this order. Their
// codes are CommonDriver's: what every module answers is described there once.
struct Question
{
    BusModule::Field field;
    const char *property;       // CommonDriver's name for it
    QString BusModule::*text;   // null: the UDID
};

constexpr std::array<Question, 5> Questions = {{
    {BusModule::Modification, "modification", &BusModule::modification},
    {BusModule::HardwareVersion, "hardwareVersion", &BusModule::hardwareVersion},
    {BusModule::FirmwareVersion, "firmwareVersion", &BusModule::firmwareVersion},
    {BusModule::Description, "description", &BusModule::description},
    {BusModule::Udid, "udid", nullptr},
}};

struct Codes
{
    quint8 type = 0;
    std::array<quint8, Questions.size()> questions{};
};

const Codes &codes()
{
    static const Codes codes = [] {
        const CommonDriver identity;
        Codes found;
        found.type = identity.propertyInfo(QStringLiteral("type")).getterCode;
        for (size_t i = 0; i < Questions.size(); ++i)
            found.questions[i] = identity.propertyInfo(QLatin1String(Questions[i].property)).getterCode;
        return found;
    }();
    return codes;
}

QString text(const QByteArray &payload)
{
    return ZkValueCodec<QString>::decode(payload);
}

} // namespace

// One scan: its settings, where it is, and how it ended. Every step that
// resumes after an event first checks that its run is still the current one.
struct BusScanner::Run
{
    // The settings of this run; the scanner's may change meanwhile.
    int first = 0;
    int last = 0;
    int scanTimeout = 0;
    int identityTimeout = 0;
    int probeTries = 1;
    int identityTries = 1;
    QPointer<zkIOInterface> link;

    int address = 0;
    int scanned = 0;
    int probeTry = 0;
    size_t question = 0;
    BusModule module;
    int asked = 0;      // tries put to the current module
    int unanswered = 0; // of those, the ones that got no answer in time

    // The probe of the current address: a late reply to it is taken until its
    // quiet window has passed.
    QElapsedTimer probeClock;
    bool takesLateReply = false;
    bool lateArrived = false;
    qint64 lateMs = -1;
    QByteArray lateType;

    bool done = false;
    int found = 0;
};

BusScanner::BusScanner(zkIOInterface *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_quietTimer(new QTimer(this))
{
    m_quietTimer->setSingleShot(true);
    m_quietTimer->setTimerType(Qt::PreciseTimer);
    connect(m_quietTimer, &QTimer::timeout, this, &BusScanner::quietWindowOver);
}

// A question still queued goes with its reply (a child); one on the bus is
// left to its timeout, so that its answer is still known for one.
BusScanner::~BusScanner() = default;

void BusScanner::setRange(quint8 first, quint8 last)
{
    m_first = first;
    m_last = last;
}

void BusScanner::cancel()
{
    if (!m_running)
        return;
    m_cancelRequested = true;
    // Nothing of the scan is on the bus while it waits out a quiet window.
    if (m_quietTimer->isActive()) {
        m_quietTimer->stop();
        later([this] { quietWindowOver(); });
    }
}

bool BusScanner::start()
{
    if (m_running || !m_link || m_first > m_last)
        return false;

    auto run = std::make_shared<Run>();
    run->first = m_first;
    run->last = m_last;
    run->scanTimeout = m_scanTimeout;
    run->identityTimeout = m_identityTimeout;
    run->probeTries = m_probeTries;
    run->identityTries = m_identityTries;
    run->link = m_link;
    run->address = m_first;
    run->module.address = m_first;

    m_run = run;
    m_running = true;
    m_cancelRequested = false;
    m_modules.clear();
    m_statistics = Statistics();

    zkIOInterface *link = m_link;
    connect(link, &zkIOInterface::msgReceived, this, &BusScanner::frameReceived, Qt::DirectConnection);
    connect(link, &QObject::destroyed, this, &BusScanner::linkDestroyed);

    // Receivers of the link's state may do anything meanwhile, delete this
    // scanner included; the steps below run from the event loop.
    const QPointer<BusScanner> self(this);
    const bool opened = link->open();
    if (!self || run != m_run)
        return true;
    if (!opened) {
        qCDebug(lcScan) << "the link does not open";
        later([this] { finish(LinkFailed); });
        return true;
    }
    later([this] { probe(); });
    return true;
}

int BusScanner::scan()
{
    const QPointer<BusScanner> self(this);
    if (!start())
        return -1;
    if (!self || !m_run)
        return -1;
    // The run's own state: a receiver of finished() may start the next one.
    const std::shared_ptr<Run> run = m_run;
    while (!run->done) {
        // A question sent while a frame is being delivered waits for the end
        // of the delivery, which this wait may be nested in: send it now.
        if (zkIOInterface *link = run->link)
            link->queue()->pump(true);
        if (!self)
            return -1;
        if (run->done)
            break;
        // An answer, a timeout, a quiet window or a step of the scan is
        // always on its way.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!self && !run->done)
            return -1;
    }
    return run->found;
}

void BusScanner::later(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, [this, run = m_run, step = std::move(step)] {
        if (run && run == m_run)
            step();
    }, Qt::QueuedConnection);
}

void BusScanner::send(const zkRequest &request, void (BusScanner::*then)(const zkReply &))
{
    const QPointer<BusScanner> self(this);
    zkReply *reply = m_run->link->queue()->send(request, this);
    if (!self)
        return; // a receiver of the link's state deleted the scanner: the reply went with it
    m_reply = reply;
    // Handled from the event loop, not inside the queue's delivery: what
    // follows emits signals whose receivers may delete the link or this.
    connect(reply, &zkReply::finished, this, [this, reply, then, run = m_run] {
        reply->deleteLater();
        if (reply != m_reply || run != m_run)
            return;
        m_reply.clear();
        (this->*then)(*reply);
    }, Qt::QueuedConnection);
}

bool BusScanner::stopping()
{
    if (!m_run->link) {
        finish(LinkFailed);
        return true;
    }
    if (m_cancelRequested) {
        finish(Cancelled);
        return true;
    }
    return false;
}

void BusScanner::probe()
{
    if (stopping())
        return;
    Run &run = *m_run;
    run.takesLateReply = true;
    run.lateArrived = false;
    run.lateMs = -1;
    run.lateType.clear();
    ++run.asked;
    // Empty addresses are expected to stay silent: in the background their
    // silence is no error, and no reason to doubt the link. The quiet window
    // follows the short timeout.
    zkRequest request;
    request.address = quint8(run.address);
    request.command = codes().type;
    request.timeoutMs = run.scanTimeout;
    request.priority = zkRequest::Background;
    run.probeClock.start();
    send(request, &BusScanner::probeFinished);
}

void BusScanner::probeFinished(const zkReply &reply)
{
    Run &run = *m_run;
    if (reply.error() == zkReply::NoError) {
        run.takesLateReply = false;
        if (stopping())
            return;
        run.module.type = text(reply.payload());
        run.module.answered = BusModule::Type;
        identify();
        return;
    }
    ++run.unanswered;
    // Wait out the quiet window here, at this address: a late reply is then
    // taken as this module's, and tells the type; at the next address it
    // would pass unseen. One that came already is in run.lateType.
    zkIOInterface *link = run.link;
    if (!run.lateArrived && !m_cancelRequested && link && link->queue()->isQuiet(run.module.address)) {
        m_quietTimer->start(reply.request().quietWindow());
        return;
    }
    quietWindowOver();
}

void BusScanner::frameReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    // Inside the link's delivery: note the late reply, act from the event loop.
    if (!m_run || !m_run->takesLateReply || address != m_run->module.address || command != codes().type)
        return;
    zkIOInterface *link = m_run->link;
    if (!link || link->queue()->currentFrameKind() != zkRequestQueue::LateReply)
        return;
    Run &run = *m_run;
    run.takesLateReply = false;
    run.lateArrived = true;
    run.lateMs = run.probeClock.elapsed();
    run.lateType = QByteArray(reinterpret_cast<const char *>(data), dataLength);
    if (m_quietTimer->isActive()) {
        m_quietTimer->stop();
        later([this] { quietWindowOver(); });
    }
    // Otherwise the probe's failure is still on its way to probeFinished().
}

void BusScanner::quietWindowOver()
{
    if (!m_run)
        return;
    Run &run = *m_run;
    zkIOInterface *link = run.link;
    if (!run.lateArrived && !m_cancelRequested && link && link->queue()->isQuiet(run.module.address)) {
        // The queue ends the window by its own timer, due by now: look again shortly.
        m_quietTimer->start(2);
        return;
    }
    run.takesLateReply = false;
    if (stopping())
        return;
    if (run.lateArrived) {
        --run.unanswered; // answered, only late
        run.module.type = text(run.lateType);
        run.module.lateAnswerMs = int(qMax<qint64>(run.lateMs, run.scanTimeout));
        run.module.answered = BusModule::Type;
        identify();
        return;
    }
    if (++run.probeTry < run.probeTries) {
        probe();
        return;
    }
    addressDone(false);
}

void BusScanner::identify()
{
    Run &run = *m_run;
    if (stopping())
        return;
    if (run.question == Questions.size()) {
        addressDone(true);
        return;
    }
    zkRequest request;
    request.address = run.module.address;
    request.command = codes().questions[run.question];
    request.timeoutMs = run.identityTimeout;
    request.attempts = run.identityTries;
    send(request, &BusScanner::identityFinished);
}

void BusScanner::identityFinished(const zkReply &reply)
{
    Run &run = *m_run;
    const bool answered = reply.error() == zkReply::NoError;
    run.asked += reply.tries();
    run.unanswered += answered ? reply.tries() - 1 : reply.tries();
    if (answered) {
        const Question &question = Questions[run.question];
        if (question.text)
            run.module.*question.text = text(reply.payload());
        else
            run.module.udid = ZkValueCodec<cUDID>::decode(reply.payload());
        run.module.answered |= question.field;
    }
    ++run.question;
    identify();
}

void BusScanner::addressDone(bool present)
{
    const std::shared_ptr<Run> run = m_run;
    const QPointer<BusScanner> self(this);
    if (present) {
        BusModule &module = run->module;
        module.complete = module.answered == BusModule::AllFields;
        module.kind = ModuleCatalogue::kindFromIdentity(module.type, module.modification);
        m_statistics.questions += run->asked;
        m_statistics.unanswered += run->unanswered;
        qCDebug(lcScan) << "module at" << module.address << module.type << (module.complete ? "" : "(incomplete)")
                        << (module.lateAnswerMs >= 0 ? "answered late" : "");
        m_modules.append(module);
        emit moduleFound(module);
        if (!self || run != m_run)
            return;
    } else {
        ++m_statistics.silentAddresses;
    }
    ++run->scanned;
    emit progress(run->scanned, run->last - run->first + 1);
    if (!self || run != m_run)
        return;
    nextAddress();
}

void BusScanner::nextAddress()
{
    if (stopping())
        return;
    Run &run = *m_run;
    if (run.address >= run.last) {
        finish(Completed);
        return;
    }
    ++run.address;
    run.module = BusModule();
    run.module.address = quint8(run.address);
    run.probeTry = 0;
    run.question = 0;
    run.asked = 0;
    run.unanswered = 0;
    probe();
}

void BusScanner::linkDestroyed()
{
    // Inside the link's destruction: end from the event loop.
    m_quietTimer->stop();
    later([this] { finish(LinkFailed); });
}

void BusScanner::finish(Result result)
{
    const std::shared_ptr<Run> run = std::exchange(m_run, nullptr);
    m_quietTimer->stop();
    if (zkReply *reply = m_reply.data()) {
        m_reply.clear();
        reply->abort();
    }
    if (run->link)
        disconnect(run->link, nullptr, this, nullptr);
    m_running = false;
    m_result = result;
    run->done = true;
    run->found = int(m_modules.size());
    qCDebug(lcScan) << "scan finished:" << run->found << "module(s)," << result;
    emit finished(run->found, result); // may delete this: touch nothing after it
}
