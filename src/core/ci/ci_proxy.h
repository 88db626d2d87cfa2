#pragma once

// The proxy of a provider request, from the environment's proxy variables: https_proxy (or
// HTTPS_PROXY) for https addresses, http_proxy (or HTTP_PROXY) for http ones, and no_proxy (or
// NO_PROXY) for the hosts that go direct. Loopback hosts always go direct.

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QUrl>

namespace quorl {

bool isLoopbackHost(const QString &host);

// NoProxy when the address goes direct.
QNetworkProxy ciProxyFor(const QUrl &url, const QProcessEnvironment &environment);

class CiProxyFactory : public QNetworkProxyFactory {
public:
    explicit CiProxyFactory(QProcessEnvironment environment) : _environment(std::move(environment)) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

private:
    QProcessEnvironment _environment;
};

}  // namespace quorl
