#include "unitsession.h"

#include "bussession.h"
#include "housekeeper.h"

UnitSession::UnitSession()
    : bus_(std::make_unique<BusSession>())
{
    // Runs on the session's thread; it only sets a flag.
    QObject::connect(bus_.get(), &BusSession::scanFinished, [this](int) { scanFinished_ = true; });
    // A link or a module lost is told to subscribers at once, not at the
    // next round (nor at the next poll, which a lost link never makes).
    QObject::connect(bus_.get(), &BusSession::stateChanged,
                     [](BusSession::State, const QString &) { Housekeeper::instance().wake(); });
    QObject::connect(bus_.get(), &BusSession::moduleStateChanged,
                     [](int, BusSession::ModuleState, const QDateTime &) { Housekeeper::instance().wake(); });
}

UnitSession::~UnitSession() = default;

bool UnitSession::open(const std::string &spec, std::string *error)
{
    bus_->close();
    scanFinished_ = false;
    ++generation_;
    QString why;
    const bool ok = bus_->open(QString::fromStdString(spec), &why);
    std::lock_guard<std::mutex> lock(mutex_);
    notOpenReason_ = ok ? std::string() : "Link \"" + spec + "\": " + why.toStdString();
    if (error)
        *error = notOpenReason_;
    return ok;
}

void UnitSession::close(const std::string &why)
{
    bus_->close();
    scanFinished_ = false;
    ++generation_;
    std::lock_guard<std::mutex> lock(mutex_);
    notOpenReason_ = why;
}

bool UnitSession::isOpen() const
{
    return bus_->isOpen();
}

std::string UnitSession::notOpenReason() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notOpenReason_.empty() ? std::string("not opened") : notOpenReason_;
}

void UnitSession::setDescription(const UnitDescription &description)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        description_ = description;
    }
    ++descriptionVersion_;
}

UnitDescription UnitSession::description() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return description_;
}
