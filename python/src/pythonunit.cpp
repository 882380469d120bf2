#include "pythonunit.h"

#include "changequeue.h"
#include "pythonerrors.h"
#include "pythonwait.h"

#include <algorithm>

namespace py = pybind11;

namespace {

// Every unit's session, for shutdownAll(): a script may end with units that
// nothing closes, held by objects that Python never frees.
struct Sessions
{
    std::mutex mutex;
    std::vector<std::weak_ptr<BusSession>> all;
};

Sessions &sessions()
{
    static Sessions *registry = new Sessions; // never freed: used up to the very end
    return *registry;
}

void remember(const std::shared_ptr<BusSession> &session)
{
    Sessions &registry = sessions();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    auto &all = registry.all;
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto &s) { return s.expired(); }), all.end());
    all.push_back(session);
}

} // namespace

PythonUnit::PythonUnit(const QString &spec, const QString &descriptionPath, int timeoutMs, int attempts,
                       int connectWaitMs)
    : m_spec(spec)
{
    if (timeoutMs <= 0)
        throw py::value_error("timeout_ms must be positive");
    if (attempts <= 0)
        throw py::value_error("attempts must be positive");
    // The file first: one that does not load leaves nothing opened.
    UnitDescription description;
    QString error;
    if (!descriptionPath.isEmpty() && !UnitDescription::load(descriptionPath, &description, &error))
        throw py::value_error(error.toStdString());
    BusSession::Error code = BusSession::NoError;
    bool opened;
    {
        py::gil_scoped_release unlocked;
        m_session = std::make_shared<BusSession>();
        remember(m_session);
        m_session->setTimeout(timeoutMs);
        m_session->setAttempts(attempts);
        // Before the link opens, so that the first poll has it already.
        m_session->setDescription(description);
        opened = m_session->open(spec, &error, &code);
    }
    if (!opened)
        PythonErrors::raise(code == BusSession::NoError ? BusSession::BadSpec : code,
                            error.isEmpty() ? QStringLiteral("bad link spec: %1").arg(spec) : error);
    // A script's first call should not meet a link that is still being set
    // up; a link that stays down is the session's to retry, and calls say so.
    std::shared_ptr<BusSession> session = m_session;
    PythonWait::inSlices(
            [session](int ms) {
                return session->waitForState(BusSession::Up, ms) || session->state() != BusSession::Connecting;
            },
            connectWaitMs);
}

PythonUnit::~PythonUnit()
{
    // Ends the session's thread: no Python thread should wait for that.
    if (PyGILState_Check()) {
        py::gil_scoped_release unlocked;
        m_session.reset();
    } else {
        m_session.reset();
    }
}

QString PythonUnit::state() const
{
    if (m_closed.load())
        return QStringLiteral("closed");
    switch (m_session->state()) {
    case BusSession::Connecting:
        return QStringLiteral("connecting");
    case BusSession::Up:
        return QStringLiteral("up");
    case BusSession::Down:
        break;
    }
    return QStringLiteral("down");
}

QString PythonUnit::stateReason() const
{
    return session()->stateReason();
}

int PythonUnit::timeout() const
{
    return session()->timeout();
}

void PythonUnit::setTimeout(int ms)
{
    if (ms <= 0)
        throw py::value_error("timeout_ms must be positive");
    session()->setTimeout(ms);
}

int PythonUnit::attempts() const
{
    return session()->attempts();
}

void PythonUnit::setAttempts(int attempts)
{
    if (attempts <= 0)
        throw py::value_error("attempts must be positive");
    session()->setAttempts(attempts);
}

QList<BusModule> PythonUnit::scan()
{
    std::shared_ptr<BusSession> session = this->session();
    struct Outcome
    {
        QList<BusModule> modules;
        QString error;
        BusSession::Error code = BusSession::NoError;
    };
    auto outcome = std::make_shared<Outcome>();
    // The scan has no call object to cancel: Ctrl-C returns at once and the
    // scan finishes on its own thread, which keeps the session alive.
    PythonWait::offThread([session, outcome] {
        outcome->modules = session->scan(&outcome->error, &outcome->code);
    });
    if (outcome->code != BusSession::NoError && outcome->modules.isEmpty())
        PythonErrors::raise(outcome->code, outcome->error);
    warnOfKinds(outcome->modules);
    return outcome->modules;
}

QList<BusModule> PythonUnit::modules() const
{
    return session()->modules();
}

BusModule PythonUnit::module(int address)
{
    checkAddress(address);
    std::shared_ptr<BusSession> session = this->session();
    if (!session->hasModule(address)) {
        if (session->state() == BusSession::Down)
            PythonErrors::raise(BusSession::LinkDown,
                                QStringLiteral("link down: %1").arg(session->stateReason()));
        scan();
    }
    const QList<BusModule> known = session->modules();
    for (const BusModule &module : known) {
        if (module.address == address) {
            warnOfKinds({module});
            return module;
        }
    }
    PythonErrors::raiseNoAnswer(QStringLiteral("no module answers at address %1").arg(address));
}

py::dict PythonUnit::stats() const
{
    const BusSession::Statistics statistics = session()->statistics();
    py::dict dict;
    dict["questions"] = statistics.questions;
    dict["errors"] = statistics.errors;
    dict["late_replies"] = statistics.lateReplies;
    dict["stray_frames"] = statistics.strayFrames;
    dict["recent_questions"] = statistics.recentQuestions;
    dict["recent_errors"] = statistics.recentErrors;
    return dict;
}

py::object PythonUnit::descriptionPath() const
{
    const QString path = session()->description().path();
    if (path.isEmpty())
        return py::none();
    return py::str(path.toStdString());
}

void PythonUnit::warnOfKinds(const QList<BusModule> &modules) const
{
    const QStringList mismatches = session()->description().kindMismatches(modules);
    for (const QString &text : mismatches) {
        if (PyErr_WarnEx(PyExc_UserWarning, text.toUtf8().constData(), 1) != 0)
            throw py::error_already_set(); // warnings turned into errors
    }
}

void PythonUnit::adopt(const std::shared_ptr<ChangeQueue> &queue)
{
    const std::lock_guard<std::mutex> lock(m_queuesMutex);
    m_queues.erase(std::remove_if(m_queues.begin(), m_queues.end(),
                                  [](const std::weak_ptr<ChangeQueue> &q) { return q.expired(); }),
                   m_queues.end());
    m_queues.push_back(queue);
}

void PythonUnit::close()
{
    if (m_closed.exchange(true))
        return;
    py::gil_scoped_release unlocked;
    {
        // Iterators and get() end; callbacks are called no more.
        const std::lock_guard<std::mutex> lock(m_queuesMutex);
        for (const std::weak_ptr<ChangeQueue> &queue : m_queues) {
            if (const std::shared_ptr<ChangeQueue> open = queue.lock())
                open->close();
        }
        m_queues.clear();
    }
    m_session->close();
}

std::shared_ptr<BusSession> PythonUnit::session() const
{
    if (m_closed.load())
        PythonErrors::raiseError(QStringLiteral("the unit is closed"));
    return m_session;
}

void PythonUnit::checkAddress(int address)
{
    if (address < 0 || address > 31)
        throw py::value_error("a bus address is 0 to 31");
}

void PythonUnit::shutdownAll()
{
    std::vector<std::shared_ptr<BusSession>> alive;
    {
        Sessions &registry = sessions();
        const std::lock_guard<std::mutex> lock(registry.mutex);
        for (const std::weak_ptr<BusSession> &session : registry.all) {
            if (std::shared_ptr<BusSession> open = session.lock())
                alive.push_back(std::move(open));
        }
        registry.all.clear();
    }
    // Other Python threads may be waiting in calls of these sessions: they
    // need the GIL back to see theirs end.
    py::gil_scoped_release unlocked;
    for (const std::shared_ptr<BusSession> &session : alive)
        session->shutdown();
}
