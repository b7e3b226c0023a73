#pragma once

// Noticing that the machine changed networks during a speed test: a text made of the names and
// addresses of the interfaces that carry traffic (Wi-Fi or Ethernet first, then mobile, else
// all), compared before and during the run. And the speed test's bounded host lookup.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace mirvo {

struct Speedtest41Interface {
    QString name; // the kernel's name: "wlan0", "enp3s0", "tun0"
    QStringList addresses = {};
};

// The machine's interfaces with their addresses of both families, loopback and link-local
// addresses left out (an interface left without any is not listed).
QList<Speedtest41Interface> speedtest41SystemInterfaces();

// "name=a,b;name=c", entries and addresses sorted; the empty text for no interfaces.
QString speedtest41SignatureOf(const QList<Speedtest41Interface> &interfaces);

// The signature of the listed interfaces; the empty text when listing fails.
QString speedtest41NetworkSignature(const std::function<QList<Speedtest41Interface>()> &list = speedtest41SystemInterfaces);

inline constexpr std::chrono::milliseconds kSpeedtest41LookupLimit {3000};

// The addresses of a host name in the resolver's order; empty on failure or after 3 s.
QCoro::Task<QStringList> speedtest41Lookup(QString host);

} // namespace mirvo
