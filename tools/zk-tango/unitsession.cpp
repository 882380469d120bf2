#include "unitsession.h"

#include "bussession.h"

UnitSession::UnitSession()
    : bus_(std::make_unique<BusSession>())
{
    // Runs on the session's thread; it only sets a flag.
    QObject::connect(bus_.get(), &BusSession::scanFinished, [this](int) { scanFinished_ = true; });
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
