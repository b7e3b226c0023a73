/*
 * Keeps the uplink, the check URLs and the attached supervisor for the whole process behind one
 * mutex, and answers state and route checks through that supervisor, or with a fixed idle answer
 * when there is none. A changed uplink is pushed to the supervisor at once, while the URLs are
 * handed over with each route check. The supervisor's methods are called with the mutex released,
 * on a shared pointer copied under it. Setters return an empty string on success, otherwise the
 * reason.
 */
#include "auto_mode.h"

#include "balancer_supervisor.h"
#include "net_util.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace mirvo::corelib {

AutoMode &AutoMode::instance()
{
    // Never destroyed: exports may still be called while the program's static objects go away.
    static AutoMode *mode = new AutoMode;
    return *mode;
}

std::string AutoMode::setUplink(const std::string &kind, const std::string &id)
{
    static const std::set<std::string> kinds = {"wired", "wifi", "cellular", "other", "none", "unknown"};
    if (!kinds.count(kind))
        return "unknown uplink kind \"" + kind + "\"";
    // The copy keeps the supervisor alive if detach() runs meanwhile. Calling it after the lock is
    // released matters because the mutex is not recursive: a call back into uplink() on this
    // thread would block.
    std::shared_ptr<BalancerSupervisor> running;
    Uplink uplink;
    {
        std::lock_guard lock(mutex_);
        // Repeating the same kind and id notifies nobody; a new id of the same kind does.
        const bool changed = uplink_.kind != kind || uplink_.id != id;
        uplink_ = {kind, id};
        uplink = uplink_;
        if (changed)
            running = supervisor_;
    }
    if (running)
        running->networkChanged(uplink);
    return {};
}

namespace {

// The http and https URLs of a text of words, or the first word that is none.
std::vector<std::string> urlsOf(const std::string &text, std::string *refused)
{
    std::vector<std::string> urls;
    std::istringstream words(text);
    std::string url;
    while (words >> url) {
        Url parsed;
        // One bad word discards the URLs already collected, so a list is taken whole or not at
        // all.
        if (!parseUrl(url, &parsed)) {
            *refused = url;
            return {};
        }
        urls.push_back(url);
    }
    return urls;
}

} // namespace

std::string AutoMode::setCheckUrls(const std::string &primary, const std::string &fallbacks)
{
    std::string refused;
    std::vector<std::string> urls = urlsOf(primary + " " + fallbacks, &refused);
    if (!refused.empty())
        return "\"" + refused + "\" is not an http or https URL";
    if (urls.empty())
        return "no check URL given";
    // Reached only with a valid list, so a refused one leaves the previous URLs in place.
    std::lock_guard lock(mutex_);
    checkUrls_ = urls;
    return {};
}

Uplink AutoMode::uplink()
{
    std::lock_guard lock(mutex_);
    return uplink_;
}

std::vector<std::string> AutoMode::checkUrls()
{
    // The environment's list wins over the one set, and is read anew on each call. If it is empty
    // or has a bad word, the set one serves.
    if (std::vector<std::string> given = givenCheckUrls(); !given.empty())
        return given;
    std::lock_guard lock(mutex_);
    return checkUrls_;
}

std::vector<std::string> AutoMode::givenCheckUrls()
{
    const char *given = std::getenv("MIRVO_CORE_CHECK_URLS");
    if (!given || !*given)
        return {};
    std::string refused;
    return urlsOf(given, &refused);
}

void AutoMode::attach(std::shared_ptr<BalancerSupervisor> supervisor)
{
    std::lock_guard lock(mutex_);
    supervisor_ = std::move(supervisor);
}

std::shared_ptr<BalancerSupervisor> AutoMode::detach()
{
    std::lock_guard lock(mutex_);
    // The move leaves the member null, so later calls find no supervisor, and the caller can
    // finish with it outside the lock.
    return std::move(supervisor_);
}

std::shared_ptr<BalancerSupervisor> AutoMode::supervisor()
{
    std::lock_guard lock(mutex_);
    return supervisor_;
}

Json AutoMode::state()
{
    // supervisor() and uplink() each take the mutex in turn, so this must not be called with it
    // held.
    if (const auto running = supervisor())
        return running->state(uplink());
    return {{"v", 1}, {"active", false}, {"notice", "none"}, {"uplink", uplink().kind}, {"tier", "regular"},
        {"phase", ""}, {"spilled", false}, {"noWorking", false}, {"sticky", {{"searching", false}}},
        {"current", Json::object()}, {"lastSwitch", Json::object()}};
}

Json AutoMode::checkRoute(const Json &request)
{
    const auto running = supervisor();
    if (!running)
        return {{"v", 1}, {"verdict", "unknown"}, {"from", ""}, {"to", ""},
            {"detail", "no core with a least-ping or least-load balancer is running"}};
    return running->checkRoute(request, uplink(), checkUrls());
}

} // namespace mirvo::corelib
